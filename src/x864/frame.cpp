// Use counts and frame slots: the memory variables still used after the
// peephole pass get stack-frame slots, the most used first so that they get
// the short displacements; the prologue and epilogue learn the frame size and
// give the variables their starting values (zeros, or the value cells' values)
// and, keeping the cells, store them back.
//
// Needs: the records after the peephole pass, ctx->useCount, prologueIndex and
// epilogueIndex. Changes: the rooms after the prologue and before the
// epilogue, the frame size in both, the aux and value of every memory variable
// that gets a slot, and ctx->frameCodes for the sizing walk that fills the
// records of those variables in.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/base.h"
#include "x864/passes.h"

constexpr uint8_t kRegFramePointer = 5;
constexpr uint8_t kRegStackPointer = 4;

int64_t AEs_X864_startUseCounts(X864Ctx* ctx) {
  int64_t nOps = xOperandCount(ctx);
  int64_t codes = tokCount < nOps ? tokCount : nOps;
  int64_t countBytes = (codes > 0 ? codes : 1) * static_cast<int64_t>(sizeof(int32_t));
  if (!ctx->useCounts.data) ByteBuf_init(&ctx->useCounts, countBytes);
  ByteBuf_reserve(&ctx->useCounts, countBytes);
  ctx->useCount = reinterpret_cast<int32_t*>(ctx->useCounts.data);
  memset(ctx->useCount, 0, static_cast<size_t>(countBytes));
  ctx->useCodes = codes;
  return codes;
}

void AEs_X864_setFrame(X864Ctx* ctx, int64_t frameSize, int64_t fpOffset) {
  if (ctx->prologueIndex >= 0) {
    X864Inst* sub = xFirst(ctx) + ctx->prologueIndex;
    sub->disp = frameSize;
    X864Inst* lea = sub + 1;
    lea->mode |= rmDisp;
    lea->disp = fpOffset;
    if (fpOffset & 1) {
      lea->minLen = 0;
      lea->maxLen = 0;
    } else {
      lea->maxLen = 16;
    }
  }
  if (ctx->epilogueIndex >= 0) xFirst(ctx)[ctx->epilogueIndex].disp = frameSize;
}

// One memory variable that gets a slot, with its use count.
struct FrameCandidate {
  int64_t code;   // TokenCode
  int64_t count;  // uses by the remaining records
};

// Most used first; equal counts by token code, so the layout is reproducible.
static bool byUseCount(const FrameCandidate& x, const FrameCandidate& y) {
  return x.count != y.count ? x.count > y.count : x.code < y.code;
}

// A record of op from scratch, with the op's length bounds.
static X864Inst newInst(uint8_t op, uint8_t reg) {
  return X864Inst{op, 0, reg, 0, kRegNone, kRegNone, 0, 0, 0, kX864OpInfo[op].minLen, kX864OpInfo[op].maxLen, 0, 0, 0};
}

// Fills the records kept after the prologue's LEA: RAX := 0, then one store of
// it into every slot of a variable that may be read before it is written.
static void zeroSlots(X864Ctx* ctx, const FrameCandidate* cands, int64_t n) {
  if (ctx->entryRoom == 0 || ctx->prologueIndex < 0) return;
  X864Inst* z = xFirst(ctx) + ctx->prologueIndex + 2;
  int64_t used = 1;
  for (int64_t k = 0; k < n; k++) {
    int64_t code = cands[k].code;
    if (code >= kTokTemp0 && code <= kTokTemp9) continue;
    if (used >= ctx->entryRoom) aInternalError("AEs_X864_assignFrame: internal error #0 : %lld", static_cast<long long>(n));
    X864Inst* s = z + used++;
    *s = newInst(xStore, 0);
    AEs_X864_fillOperand(s, xOperand(ctx, code), code);
  }
  if (used == 1) return;
  *z = newInst(xLoad, 0);
  z->mode = rmImm;
}

constexpr uint8_t kRegCells = 2;  // RDX: free at entry and exit, holds the value cells' address

// Where a variable's value cell lies from the address in RDX.
static void cellOperand(X864Inst* x, int64_t code) {
  Operand cell{kindMem, kRegCells, 0, code * static_cast<int64_t>(sizeof tokValue[0]), nullptr};
  AEs_X864_fillOperand(x, &cell, code);
}

// Appends the entry of the value cells' address to the operand table (its
// listing name stands for the address) and returns its code.
static int64_t cellsOperand(X864Ctx* ctx) {
  static constexpr char kName[] = "aValueCells";
  ByteBuf* table = &ctx->unit->operands;
  ByteBuf_reserve(table, table->len + static_cast<int64_t>(sizeof(Operand)));
  Operand* o = reinterpret_cast<Operand*>(table->data + table->len);
  *o = Operand{kindImm, immNumber, sizeof kName - 1, reinterpret_cast<int64_t>(&tokValue[0]), kName};
  table->len += static_cast<int64_t>(sizeof(Operand));
  return xOperandCount(ctx) - 1;
}

// With keepCells a run starts from the values in the value cells and leaves its
// own there: the records after the prologue's LEA load every variable the code
// names into its slot or register, those before the epilogue (the one way out
// of aMain, the end label's jumps included) store every variable it writes back.
static void keepInCells(X864Ctx* ctx, const FrameCandidate* cands, int64_t n) {
  if (ctx->entryRoom == 0 || ctx->prologueIndex < 0 || ctx->exitIndex < 0) return;
  int64_t nOps = xOperandCount(ctx) > 0 ? xOperandCount(ctx) : 1;
  if (!ctx->varFlags.data) {
    ByteBuf_init(&ctx->varFlags, nOps);
    memset(ctx->varFlags.data, 0, static_cast<size_t>(nOps));
    ctx->varFlags.len = nOps;
    uint16_t regVars = 0;
    AEs_X864_markVariables(ctx, ctx->varFlags.data, &regVars);
  }
  ByteBuf_growZeroed(&ctx->varFlags, nOps);  // codes that came after selection are in no IC record
  const uint8_t* flags = ctx->varFlags.data;
  int64_t codesBytes = nOps * static_cast<int64_t>(sizeof(int64_t));
  int64_t* codes = static_cast<int64_t*>(aMalloc(codesBytes));  // slot variables in slot order, then register variables
  int64_t count = 0;
  for (int64_t k = 0; k < n; k++)
    if (cands[k].code < nOps && flags[cands[k].code]) codes[count++] = cands[k].code;
  for (int64_t code = 4; code < nOps && code < xOperandCount(ctx); code++)
    if (flags[code] && xOperand(ctx, code)->kind == kindReg) codes[count++] = code;
  if (count == 0) {
    aFree(codes, codesBytes);
    return;
  }
  ctx->cellsCode = cellsOperand(ctx);
  // room[0] gets the cells' address when anything follows it.
  auto fill = [&](X864Inst* room, uint8_t role, bool load) {
    X864Inst* at = room + 1;
    X864Inst* end = room + ctx->entryRoom;
    for (int64_t k = 0; k < count; k++) {
      int64_t code = codes[k];
      if (!(flags[code] & role)) continue;
      const Operand* o = xOperand(ctx, code);
      bool reg = o->kind == kindReg;
      if (at + (reg ? 1 : 2) > end) aInternalError("AEs_X864_assignFrame: internal error #1 : %lld", static_cast<long long>(count));
      if (reg) {
        *at = newInst(load ? xLoad : xStore, o->aux);
        cellOperand(at++, code);
        continue;
      }
      X864Inst* slot = at + (load ? 1 : 0);  // RAX carries the value between cell and slot
      X864Inst* cell = at + (load ? 0 : 1);
      *cell = newInst(load ? xLoad : xStore, 0);
      cellOperand(cell, code);
      *slot = newInst(load ? xStore : xLoad, 0);
      AEs_X864_fillOperand(slot, o, code);
      at += 2;
    }
    if (at == room + 1) return;
    *room = newInst(xLoad, kRegCells);
    AEs_X864_fillOperand(room, xOperand(ctx, ctx->cellsCode), ctx->cellsCode);
  };
  fill(xFirst(ctx) + ctx->prologueIndex + 2, kVarRead | kVarWritten, true);  // written ones too: a branch not taken keeps the old value
  fill(xFirst(ctx) + ctx->exitIndex, kVarWritten, false);
  aFree(codes, codesBytes);
}

void AEs_X864_assignFrame(X864Ctx* ctx) {
  X864Inst* first = xFirst(ctx);
  X864Inst* end = xEnd(ctx);
  int64_t ws = ctx->target ? 8 : 4;
  int64_t nOps = xOperandCount(ctx);
  int64_t codes = tokCount < nOps ? tokCount : nOps;
  bool framePointer = optmode & 1;

  // The listing names the constants in the order the records use them, so it
  // counts again; so does a run on records selection did not count.
  if (!ctx->usesCounted || codes != ctx->useCodes || codedump == 2) {
    AEs_X864_startUseCounts(ctx);
    for (X864Inst* x = first; x < end; x++) {
      if (x->maxLen == 0 || x->op == xEmpty) continue;
      int64_t c = x->operandCode;
      if (codedump == 2 && c > 0 && c < nOps && xOperand(ctx, c)->kind == kindImm && xOperand(ctx, c)->name)
        AEs_X864_nameConstant(ctx, c);
      if (c >= 0 && c < codes) ctx->useCount[c]++;
    }
  }
  int32_t* useCount = ctx->useCount;
  ctx->usesCounted = 0;

  int64_t candBytes = (codes > 0 ? codes : 1) * static_cast<int64_t>(sizeof(FrameCandidate));
  FrameCandidate* cands = static_cast<FrameCandidate*>(aMalloc(candBytes));
  int64_t n = 0;
  for (int64_t code = 4; code < codes; code++) {
    if (useCount[code] == 0) continue;
    if (xOperand(ctx, code)->kind == kindMem) cands[n++] = FrameCandidate{code, useCount[code]};
    else useCount[code] = 0;
  }
  // A total order: the same layout as any other sort. The lambda lets the
  // comparison be inlined, which a function pointer does not.
  std::sort(cands, cands + n, [](const FrameCandidate& x, const FrameCandidate& y) { return byUseCount(x, y); });

  for (int64_t k = 0; k < n; k++) {
    Operand* o = xOperand(ctx, cands[k].code);
    o->aux = framePointer ? kRegFramePointer : kRegStackPointer;
    o->value = framePointer ? k * ws - 128 : 32 * ws + k * ws;
  }
  if (codedump == 1) {
    for (int64_t k = 0; k < n; k++) {
      int64_t code = cands[k].code;
      printf("#%04d(%08x): %06d: %s\n", static_cast<int>(code),
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(&tokValue[code])), static_cast<int>(cands[k].count),
             tokText[code]);
    }
  }

  ctx->frameCodes = codes;
  if (ctx->keepCells) keepInCells(ctx, cands, n);
  else zeroSlots(ctx, cands, n);
  if (ctx->varFlags.data) ByteBuf_release(&ctx->varFlags);

  int64_t frame = ((ws * (n + 32) + 15) & ~int64_t{15}) + 16 - ws;
  AEs_X864_setFrame(ctx, frame, framePointer ? (ws + 4) * 32 : -1);
  aFree(cands, candBytes);
  if (codedump == 1) printf("x864_optimize=%d\n", static_cast<int>(n));
}
