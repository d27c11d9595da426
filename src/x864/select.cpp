// Instruction selection: every IC record becomes a few instruction records
// through fixed templates. Each template works in RAX or in the destination's
// own register and loads and stores its operands where the operand table says
// they are; the peephole pass removes what turns out redundant, and frame
// assignment later moves the used memory variables into stack slots.
//
// Needs: the optimized IC and its operand table. Changes: ctx->insts, the
// value of every defined label's operand entry (the index of its label
// record), and entry 0 while call arguments are selected.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "base/base.h"
#include "x864/passes.h"

// Names of the fixed templates.
enum : int {  // ORDER TEMPLATE
  tAdd, tSub, tMul, tDiv, tMod, tAnd,  // ORDER IC_OP (icAdd..icAnd)
  tVoid, tSetCc, tNeg, tCompare, tCmpRnz, tShrImm, tShrVar,
  tM64ShrImm32, tM64ShrVar32, tM64ShrImm64, tM64ShrVar64,
  tArySetImmReg, tArySetImmMem, tArySetVarReg, tArySetVarMem,
  tAryGetImmReg, tAryGetImmMem, tAryGetVarReg, tAryGetVarMem,
  tLabel, tJmp, tJcc, tPush, tPop, tFrame, tFrameEnd, tRet, tCall,
  tStoreResult, tCopyToReg, tCopyViaReg, tZeroReg, tZeroMem,
  tDivPow2Bias, tDivPow2End, tModPow2End, tDivMagicHigh, tDivMagicAdd, tDivMagicShift, tDivMagicSign,
  tDivMagicEnd, tModMagicSign, tModMagicEnd,
  tArySetRegIdxReg, tArySetRegIdxMem, tAryGetRegIdxReg, tAryGetRegIdxMem, tMulLea, tAddLea,
  tLoadReg, tCheckSum, tCheckCompare, tCheckFault,
};

// The template language. A template is a run of entries, each ended by ';'.
// An entry is the op number (X864_OP) followed by the fields its kX864OpInfo
// row calls for, in this order:
//   sub (0x10), reg (0x01), mode (0x02) then by mode: base (4), index and
//   scale (2), dispKind and disp (1), a TokenCode (mode exactly 8);
//   immKind and imm (0x04), imm (0x08).
// Every field is hexadecimal with an optional '+' then '-'; "%x" takes the
// value of argument slot x instead. Space, ':' and '_' separate fields.
// A pick (op 6) reads its imm as four slot digits, highest first: where the
// chosen register goes (slot 15 minus the digit, so %f for 0), the source to
// load, the template's destination, its other source. A write-back (op 7)
// reads digit 1 the same way as the working register's slot and digit 0 as
// the destination's.
//
// The fixed templates, by name. %0..%3 are the arguments each use passes (IC
// operand codes unless the comment says otherwise); %f is the register a pick
// chose, W in the comments.  // ORDER TEMPLATE
static constexpr const char* kTemplates[] = {
    // template                                              // arguments: what it does
    "6:0_102; 8:0_%f_8:%2; 7_0;",                            // Add d,a,b: W := a; ADD W, b
    "6:0_102; 8:5_%f_8:%2; 7_0;",                            // Sub d,a,b: W := a; SUB W, b
    "6:0_102; 9_%f_8:%2; 7_0;",                              // Mul d,a,b: W := a; IMUL W, b
    "4_0_8:%1; b; a:7_8:%2; 5_0_8:%0;",                      // Div d,a,b: RAX := a; CQO; IDIV b
    "4_0_8:%1; b; a:7_8:%2; 5_2_8:%0;",                      // Mod d,a,b: as Div, keep RDX
    "6:0_102; 8:4_%f_8:%2; 7_0;",                            // And d,a,b: W := a; AND W, b
    "15_8:%0;",                                              // Void t: use marker, t dies
    "6:1_111; c:%0_%f; 7_1;",                                // SetCc cond,d: SETcc AL; MOVZX W, AL
    "6:0_102; 12:3_%f; 7_0;",                                // Neg d,a,0: W := a; NEG W
    "6:0_000; 8:7_%f_8:%1;",                                 // Cmp a,b: W := a; CMP W, b
    "11_0;",                                                 // CmpRnz: TEST RAX, RAX
    "6:0_102; f:7_%f_0:%2; 7_0;",                            // Shr d,a,count: SAR W, count
    "6:0_102; 4_1_8:%2; e:7_%f; 7_0;",                       // Shr d,a,b: RCX := b; SAR W, CL
    "4_0_8:%1; a:5_8:%2; 14:c_2_c:0_0:%3; 5_0_8:%0;",        // M64Shr d,a,b,count (32-bit): SHRD EAX, EDX
    "4_0_8:%1; a:5_8:%2; 4_1_8:%3; 13:d_2_c:0; 5_0_8:%0;",   // M64Shr d,a,b,s (32-bit): ECX after IMUL
    "6:0_102; 9_%f_8:%2; f:7_%f_0:%3; 7_0;",                 // M64Shr d,a,b,count: IMUL; SAR W, count
    "4_1_8:%3; 6:0_102; 9_%f_8:%2; e:7_%f; 7_0;",            // M64Shr d,a,b,s: RCX first, W may be s's register
    "6:0_222; 5_%f_5:%0:0:%1;",                              // ArySet areg,offset,v
    "4_2_8:%0; 6:0_222; 5_%f_5:2:0:%1;",                     // ArySet a,offset,v: RDX := a
    "4_1_8:%1; 6:0_222; 5_%f_6:%0:1:%3;",                    // ArySet areg,i,v,ws: RCX := i
    "4_2_8:%0; 4_1_8:%1; 6:0_222; 5_%f_6:2:1:%3;",           // ArySet a,i,v,ws: RDX := a; RCX := i
    "6:1_000; 4_%f_5:%1:0:%2; 7_0;",                         // AryGet d,areg,offset
    "4_2_8:%1; 6:1_000; 4_%f_5:2:0:%2; 7_0;",                // AryGet d,a,offset: RDX := a
    "4_1_8:%2; 6:1_000; 4_%f_6:%1:1:%3; 7_0;",               // AryGet d,areg,i,ws: RCX := i
    "4_2_8:%1; 4_1_8:%2; 6:1_000; 4_%f_6:2:1:%3; 7_0;",      // AryGet d,a,i,ws: RDX := a; RCX := i
    "10:0_%0;",                                              // label L
    "3:1_1:%0;",                                             // JMP L
    "d:%0_1:%1;",                                            // Jcc cond,L
    "2:0_%0;",                                               // PUSH register
    "2:1_%0;",                                               // POP register
    "8:5_4_9:0:0; 16_5_5:4:0:0;",                            // SUB RSP, frame; LEA RBP, [RSP + fp]
    "8:0_4_9:0:0;",                                          // ADD RSP, frame
    "1;",                                                    // RET
    "3:0_1:%0;",                                             // CALL routine
    "5_0_8:%0;",                                             // d := RAX
    "6:0_000; 4_%f_8:%1;",                                   // d,s with d a register variable
    "6:0_111; 5_%f_8:%0;",                                   // d,s: through s's register or RAX
    "4_%0_9:0:0;",                                           // register := 0
    "4_0_9:0:0; 5_0_8:%0;",                                  // d := 0 through RAX
    "4_0_8:%0; 4_2_c:0; f:7_2_0:%1; 8:4_2_9:0:%2; 8:0_0_c:2;",  // a,ws*8-1,d-1: RDX := d-1 if a < 0; RAX := a + RDX
    "f:7_0_0:%1; 5_0_8:%0;",                                 // d,k: d := RAX >> k
    "8:4_0_9:0:%1; 8:5_0_c:2; 5_0_8:%0;",                    // d,d-1: d := (RAX & d-1) - RDX
    "4_0_9:0:%1; a:5_8:%0;",                                 // a,M: RDX := the high word of a * M
    "8:0_2_8:%0;",                                           // a: RDX += a (M past the signed range)
    "f:7_2_0:%0;",                                           // s: RDX >>= s
    "4_0_8:%0; f:7_0_0:%1; 8:5_2_c:0;",                      // a,ws*8-1: RDX -= a >> 63, +1 for a < 0
    "5_2_8:%0;",                                             // d: d := RDX, the quotient
    "4_1_8:%0; f:7_1_0:%1; 8:4_1_9:0:%2; 4_0_8:%0; 8:5_0_c:1;",  // a,ws*8-1,div: RAX := a, less div if a < 0
    "9_2_9:0:%1; 8:5_0_c:2; 5_0_8:%0;",                      // d,div: d := RAX - RDX * div
    "6:0_222; 5_%f_6:%0:%1:%3;",                             // ArySet areg,ireg,v,ws
    "4_2_8:%0; 6:0_222; 5_%f_6:2:%1:%3;",                    // ArySet a,ireg,v,ws: RDX := a
    "6:1_000; 4_%f_6:%1:%2:%3; 7_0;",                        // AryGet d,areg,ireg,ws
    "4_2_8:%1; 6:1_000; 4_%f_6:2:%2:%3; 7_0;",               // AryGet d,a,ireg,ws: RDX := a
    "6:1_000; 16_%f_6:%1:%1:%2; 7_0;",                       // d,xreg,k-1: W := xreg * k for k 2, 3, 5, 9
    "6:1_000; 16_%f_6:%1:%2:1; 7_0;",                        // d,areg,breg: W := areg + breg
    "4_%0_8:%1;",                                            // register,s: register := s
    "16_%0_5:%1:0:%2;",                                      // register,xreg,k: register := xreg + k
    "8:7_%1_5:%0:0:-8;",                                     // areg,ireg: CMP ireg, the count before element 0
    // R11 := 0; a load through it faults at -8, which the fault handler tells
    // from its bytes and R11, with the index in RCX and the array in RDX
    "4_b_9:0:0; 4_b_5:b:0:-8;",
};
static_assert(std::size(kTemplates) == tCheckFault + 1);
static_assert(tAnd - tAdd == icAnd - icAdd && tMod - tAdd == icMod - icAdd);  // the templates of Add .. And

// Saved-register masks (EBX EBP ESI EDI; RBX RBP RSI RDI R8..R15), by target.
static constexpr uint16_t kSavedRegs[3] = {0x00E8, 0xFFE8, 0xFFE8};

// The x86 condition code of each comparison.
#define SNAPC_IC_CC(name, number, cc, ...) {number, cc},
static constexpr auto kCondCodes = icOpFacts<uint8_t>({SNAPC_IC_OPS(SNAPC_IC_CC)}, 0);
#undef SNAPC_IC_CC

// Argument registers of the two 64-bit conventions; later arguments go on the stack.
static constexpr uint8_t kArgRegsWin[4] = {1, 2, 8, 9};           // RCX RDX R8 R9
static constexpr uint8_t kArgRegsSysV[6] = {7, 6, 2, 1, 8, 9};     // RDI RSI RDX RCX R8 R9

constexpr int64_t kRoomPerRecord = 64 * static_cast<int64_t>(sizeof(X864Inst));
constexpr uint8_t kScratchWide = 11;  // R11: holds constants too wide for an immediate
constexpr int64_t kCondAboveOrEqual = 3;  // JAE: unsigned, so a negative index is above every count

// Each template is decoded once, at its first use: putting it again copies
// records instead of reading its text. A short text decodes only the few it
// uses, so its start is not spent on the rest.
constexpr int kMaxTemplateEntries = 8;
struct DecodedTemplate {
  bool decoded;
  int count;
  X864Entry entries[kMaxTemplateEntries];
};
static DecodedTemplate decodedTemplates[std::size(kTemplates)];

static X864Inst* put(X864Ctx* ctx, X864Inst* out, int t, int64_t a0 = 0, int64_t a1 = 0, int64_t a2 = 0,
                     int64_t a3 = 0) {
  DecodedTemplate& d = decodedTemplates[t];
  if (!d.decoded) {
    d.count = AEs_X864_parseTemplate(kTemplates[t], d.entries, kMaxTemplateEntries);
    d.decoded = true;
  }
  return AEs_X864_putEntries(ctx, out, d.entries, d.count, a0, a1, a2, a3);
}

static int64_t wordSize(const X864Ctx* ctx) { return ctx->target ? 8 : 4; }

static bool isKind(X864Ctx* ctx, int64_t code, uint8_t kind) { return xOperand(ctx, code)->kind == kind; }

X864Inst* AEs_X864_putCopy(X864Ctx* ctx, X864Inst* out, int64_t d, int64_t s) {
  if (s == -1) return put(ctx, out, tStoreResult, d);
  return put(ctx, out, isKind(ctx, d, kindReg) ? tCopyToReg : tCopyViaReg, d, s);
}

static bool fitsInt32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// In 64-bit code ALU and IMUL immediates are 32 bits, sign-extended: a wider
// constant, or a label or built-in used as a value, is loaded into R11 first
// and the record takes R11 instead.
static X864Inst* legalizeWideImm(X864Ctx* ctx, X864Inst* first, X864Inst* out) {
  if (ctx->target == 0) return out;
  for (X864Inst* r = first; r < out; r++) {
    if ((r->op != xAlu && r->op != xImul) || r->mode != rmImm || (r->dispKind == 0 && fitsInt32(r->disp))) continue;
    memmove(r + 1, r, static_cast<size_t>(out - r) * sizeof(X864Inst));
    out++;
    X864Inst* load = r++;
    load->op = xLoad;
    load->sub = 0;
    load->reg = kScratchWide;
    load->immKind = 0;
    load->imm = 0;
    load->minLen = kX864OpInfo[xLoad].minLen;
    load->maxLen = kX864OpInfo[xLoad].maxLen;
    r->mode = rmReg;
    r->base = kScratchWide;
    r->disp = 0;
    r->operandCode = 0;
    if (AEs_X864_countsAsUse(r, ctx->putCountCodes)) ctx->useCount[0]++;  // the load took over r's use of its code
  }
  return out;
}

// Empty records that the frame assignment fills in.
static X864Inst* putEmpty(X864Inst* out, int64_t n) {
  for (int64_t k = 0; k < n; k++, out++) {
    *out = X864Inst{};
    out->reg = out->base = out->index = kRegNone;
  }
  return out;
}

// What a code is to markVariables: a memory variable, a register variable
// (its register in the low bits), a temporary whose register is only noted,
// or nothing (0).
constexpr uint8_t kClassReg = 0x10;
constexpr uint8_t kClassMem = 0x20;
constexpr uint8_t kClassTemp = 0x40;

int64_t AEs_X864_markVariables(X864Ctx* ctx, uint8_t* flags, uint16_t* regMask) {
  int64_t n = xOperandCount(ctx);
  if (n <= 4) return 0;
  // One byte per code, read from the operand table once: the walk over the IC then
  // reads these bytes instead of an Operand for every operand it names.
  uint8_t* classes = static_cast<uint8_t*>(aMalloc(n));
  memset(classes, 0, 4);
  const Operand* o = xOperands(ctx);
  for (int64_t code = 4; code < n; code++) {
    uint8_t kind = o[code].kind;
    bool temp = code >= kTokTemp0 && code <= kTokTemp9;  // always written first: no role
    uint8_t c = kind == kindReg ? static_cast<uint8_t>(kClassReg | (o[code].aux & 15) | (temp ? kClassTemp : 0))
                : kind == kindMem && !temp ? kClassMem
                                           : 0;
    classes[code] = c;
  }
  int64_t count = 0;
  auto mark = [&](int64_t code, uint8_t role) {
    if (static_cast<uint64_t>(code) >= static_cast<uint64_t>(n)) return;
    uint8_t c = classes[code];
    if (c == 0) return;
    if (c & kClassReg) {
      *regMask = static_cast<uint16_t>(*regMask | 1u << (c & 15));
      if (c & kClassTemp) return;
    } else if (!flags[code]) {
      count++;
    }
    flags[code] |= role;
  };
  for (IcRecord* r = icFirst(ctx->unit); r < icEnd(ctx->unit); r = icStep(r)) {
    if (r->op != icNopFamily) {
      mark(r->opnd1, kVarWritten), mark(r->opnd2, kVarRead), mark(r->opnd3, kVarRead), mark(r->opnd4, kVarRead);
    } else if (r->opnd2 == icsSysFn || r->opnd2 == icsSysFnP) {
      mark(r->opnd3, kVarWritten);
      for (int64_t j = 0; j < icCallArgCount(r); j++) mark(icCallArgs(r)[j], kVarRead);
    }
  }
  aFree(classes, n);
  return count;
}

// Pushes, the frame set-up, then the variables' starting values: room for
// zeroing the slots (filled in when the slots are known) and zeroing of the
// register variables, or, when 64-bit code keeps variables, room for loading
// them from their value cells. The epilogue then gets the same room for
// storing them back.
static X864Inst* putPrologue(X864Ctx* ctx, X864Inst* out) {
  uint16_t mask = kSavedRegs[ctx->target > 2 ? 2 : ctx->target];
  for (int reg = 15; reg >= 0; reg--)
    if (mask >> reg & 1) out = put(ctx, out, tPush, reg);
  ctx->prologueIndex = out - xFirst(ctx);
  out = put(ctx, out, tFrame);
  int64_t codes = xOperandCount(ctx) > 0 ? xOperandCount(ctx) : 1;
  ByteBuf flags;
  ByteBuf_init(&flags, codes);
  memset(flags.data, 0, static_cast<size_t>(codes));
  flags.len = codes;
  uint16_t regVars = 0;
  int64_t vars = AEs_X864_markVariables(ctx, flags.data, &regVars);
  if (ctx->varFlags.data) ByteBuf_release(&ctx->varFlags);
  if (ctx->keepCells) ctx->varFlags = flags;
  else ByteBuf_release(&flags);
  int64_t regs = std::popcount(regVars);
  if (ctx->keepCells) {
    ctx->entryRoom = vars + regs > 0 ? 1 + 2 * vars + regs : 0;  // the cells' address, then two records a slot, one a register
  } else {
    ctx->entryRoom = vars > 0 ? vars + 1 : 0;
  }
  ctx->exitRoom = ctx->keepCells ? ctx->entryRoom : 0;
  out = putEmpty(out, ctx->entryRoom);
  if (!ctx->keepCells) {
    for (int reg = 0; reg < 16; reg++)
      if (regVars >> reg & 1) out = put(ctx, out, tZeroReg, reg);
  }
  ctx->bodyIndex = out - xFirst(ctx);
  return out;
}

static X864Inst* putEpilogue(X864Ctx* ctx, X864Inst* out) {
  uint16_t mask = kSavedRegs[ctx->target > 2 ? 2 : ctx->target];
  ctx->exitIndex = out - xFirst(ctx);
  out = putEmpty(out, ctx->exitRoom);
  ctx->epilogueIndex = out - xFirst(ctx);
  out = put(ctx, out, tFrameEnd);
  for (int reg = 0; reg < 16; reg++)
    if (mask >> reg & 1) out = put(ctx, out, tPop, reg);
  return put(ctx, out, tRet);
}

// Points operand entry 0 at the place of argument j of a call.
static void setArgPlace(X864Ctx* ctx, int64_t j) {
  Operand* place = xOperand(ctx, 0);
  *place = Operand{kindMem, 4, 0, 0, nullptr};
  if (ctx->target == 0) {
    place->value = 4 * j;
  } else if (ctx->target == 1) {
    if (j < 4) *place = Operand{kindReg, kArgRegsWin[j], 0, 0, nullptr};
    else place->value = 8 * j;
  } else {
    if (j < 6) *place = Operand{kindReg, kArgRegsSysV[j], 0, 0, nullptr};
    else place->value = 8 * (j - 6);
  }
}

static X864Inst* putCall(X864Ctx* ctx, IcRecord* r, X864Inst* out) {
  Operand saved = *xOperand(ctx, 0);
  for (int64_t j = 0; j < icCallArgCount(r); j++) {
    int64_t arg = icCallArgs(r)[j];
    setArgPlace(ctx, j);
    if (arg != 0) out = AEs_X864_putCopy(ctx, out, 0, arg);
    else if (isKind(ctx, 0, kindReg)) out = put(ctx, out, tZeroReg, xOperand(ctx, 0)->aux);
    else out = put(ctx, out, tZeroMem, 0);
  }
  *xOperand(ctx, 0) = saved;
  out = put(ctx, out, tCall, r->opnd4);
  if (r->opnd3 > 0) out = AEs_X864_putCopy(ctx, out, r->opnd3, -1);
  return out;
}

// Fast level: by label code, the head of a loop, a label that a jump after
// it goes back to: 1 until its label is selected, then 2 + the index of the
// alignment put before the label record. Null at the plain level.
static int64_t* loopHeads;
static int64_t loopHeadCodes;

static void findLoopHeads(X864Ctx* ctx) {
  loopHeadCodes = xOperandCount(ctx);
  loopHeads = static_cast<int64_t*>(aMalloc(loopHeadCodes * static_cast<int64_t>(sizeof(int64_t))));
  memset(loopHeads, 0, static_cast<size_t>(loopHeadCodes) * sizeof(int64_t));
  auto inRange = [](int64_t code) { return code > 0 && code < loopHeadCodes; };
  for (IcRecord* r = icFirst(ctx->unit); r < icEnd(ctx->unit); r = icStep(r)) {
    if (r->op != icNopFamily || !inRange(r->opnd3)) continue;
    if (r->opnd2 == icsDefLb) loopHeads[r->opnd3] = -1;  // defined: a jump from here on goes back
    else if ((r->opnd2 == icsJmp || r->opnd2 == icsJcc) && loopHeads[r->opnd3] != 0) loopHeads[r->opnd3] = 1;
  }
  for (int64_t code = 0; code < loopHeadCodes; code++)
    if (loopHeads[code] < 0) loopHeads[code] = 0;
}

static void dropLoopHeads() {
  aFree(loopHeads, loopHeadCodes * static_cast<int64_t>(sizeof(int64_t)));
  loopHeads = nullptr;
}

// The alignment before a loop head's label, which emission pads (sizing
// knows only its bounds); its disp becomes the index of the last jump back.
static X864Inst* putAlign(X864Ctx* ctx, X864Inst* out, int64_t label) {
  loopHeads[label] = 2 + (out - xFirst(ctx));
  *out = X864Inst{};
  out->op = xAlign;
  out->reg = out->base = out->index = kRegNone;
  out->imm = kLoopAlign;
  out->maxLen = static_cast<uint8_t>(kLoopWideAlign - 1);
  return out + 1;
}

// A jump: when it goes back to an aligned loop head, that alignment learns
// where the loop ends so far.
static X864Inst* putJump(X864Ctx* ctx, X864Inst* out, int t, int64_t cond, int64_t label) {
  X864Inst* jump = out;
  out = t == tJmp ? put(ctx, out, tJmp, label) : put(ctx, out, tJcc, cond, label);
  if (loopHeads && label > 0 && label < loopHeadCodes && loopHeads[label] >= 2)
    xFirst(ctx)[loopHeads[label] - 2].disp = jump - xFirst(ctx);
  return out;
}

static X864Inst* putControl(X864Ctx* ctx, IcRecord* r, X864Inst* out) {
  switch (r->opnd2) {
    case icsDefLb:
      if (loopHeads && r->opnd3 > 0 && r->opnd3 < loopHeadCodes && loopHeads[r->opnd3] == 1)
        out = putAlign(ctx, out, r->opnd3);
      xOperand(ctx, r->opnd3)->value = out - xFirst(ctx);
      return put(ctx, out, tLabel, r->opnd3);
    case icsJmp: return putJump(ctx, out, tJmp, 0, r->opnd3);
    case icsJcc: return putJump(ctx, out, tJcc, ctx->curCond, r->opnd3);
    case icsEnt: return putPrologue(ctx, out);
    case icsRet: return putEpilogue(ctx, out);
    case icsSysFn:
    case icsSysFnP: return putCall(ctx, r, out);
    default: return out;
  }
}


// Fast level: a temporary t = x + k or x - k, x in a register and k a number,
// that is read only as the index of the next array access is not computed;
// the access addresses [array + x * ws +- k * ws] instead.
struct IndexFold {
  int64_t temp;  // t; 0 when no access waits for one
  int64_t reg;   // x's register
  int64_t disp;  // k * ws
};
static IndexFold indexFold;

// The next active record after r, stepping over Nops.
static IcRecord* nextRecord(IcRecord* r, IcRecord* end) {
  IcRecord* q = icStep(r);
  while (q < end && q->op == icNopFamily && q->opnd2 == icsNop) q = icStep(q);
  return q;
}

// True, with indexFold set, when r is such an Add or Sub: before the access nothing
// reads or writes t or writes x, and t dies at the access. One fold waits at a
// time: a second before the first one's access would leave the first
// temporary never computed.
static bool foldsIntoIndex(X864Ctx* ctx, IcRecord* r) {
  if (!ctx->fast || indexFold.temp != 0 || (r->op != icAdd && r->op != icSub) || !tokIsTemp(r->opnd1)) return false;
  int64_t t = r->opnd1, x = r->opnd2, k = r->opnd3;
  if (r->op == icAdd && !isKind(ctx, x, kindReg)) std::swap(x, k);
  const Operand* ko = xOperand(ctx, k);
  if (!isKind(ctx, x, kindReg) || ko->kind != kindImm || ko->aux != immNumber) return false;
  if (ko->value < -(int64_t{1} << 24) || ko->value > int64_t{1} << 24) return false;
  int64_t step = r->op == icAdd ? ko->value : -ko->value;
  IcRecord* end = icEnd(ctx->unit);
  IcRecord* q = nextRecord(r, end);
  for (; q < end; q = nextRecord(q, end)) {
    if (q->op == icNopFamily || (q->op == icVoid && q->opnd1 == t)) return false;
    if (q->op == icVoid) continue;
    if (q->op == icAryChk && q->opnd3 == t && q->opnd2 != t) continue;  // the access's own check takes the sum too
    if (q->opnd1 == t || q->opnd2 == t || q->opnd3 == t || q->opnd4 == t) break;
    if (q->opnd1 == x) return false;
  }
  if (q >= end || q->opnd3 != t || q->opnd2 == t) return false;
  bool get = q->op == icAryGet;
  if (!get && (q->op != icArySet || q->opnd4 == t)) return false;
  bool dies = get && q->opnd1 == t;
  for (IcRecord* v = nextRecord(q, end); !dies && v < end && v->op == icVoid; v = nextRecord(v, end)) dies = v->opnd1 == t;
  if (!dies) return false;
  indexFold = IndexFold{t, xOperand(ctx, x)->aux, step * wordSize(ctx)};
  return true;
}

// Array element access: the offset is folded into the address when the index
// is a constant whose offset fits a displacement, else the index goes in RCX.
static X864Inst* putArray(X864Ctx* ctx, IcRecord* r, X864Inst* out) {
  bool set = r->op == icArySet;
  int64_t array = r->opnd2, index = r->opnd3;
  int64_t ws = wordSize(ctx);
  const Operand* io = xOperand(ctx, index);
  uint64_t offset = static_cast<uint64_t>(io->value) * static_cast<uint64_t>(ws);
  bool constIndex = io->kind == kindImm && io->aux == immNumber && fitsInt32(static_cast<int64_t>(offset)) &&
                    fitsInt32(io->value);
  bool arrayReg = isKind(ctx, array, kindReg);
  int form = (constIndex ? 0 : 2) + (arrayReg ? 0 : 1);
  int64_t base = arrayReg ? xOperand(ctx, array)->aux : array;
  bool folded = indexFold.temp != 0 && index == indexFold.temp;
  if (ctx->fast && (folded || isKind(ctx, index, kindReg))) {  // the index register addresses the element itself
    int64_t reg = folded ? indexFold.reg : xOperand(ctx, index)->aux;
    X864Inst* start = out;
    if (set) out = put(ctx, out, arrayReg ? tArySetRegIdxReg : tArySetRegIdxMem, base, reg, r->opnd4, ws);
    else out = put(ctx, out, arrayReg ? tAryGetRegIdxReg : tAryGetRegIdxMem, r->opnd1, base, reg, ws);
    if (folded) {
      for (X864Inst* e = start; e < out; e++)
        if ((e->op == xLoad || e->op == xStore) && e->mode == (rmBase | rmIndex) && indexFold.disp != 0) {
          e->mode |= rmDisp;
          e->disp = indexFold.disp;
        }
      indexFold = IndexFold{};
    }
    return out;
  }
  int64_t at = constIndex ? static_cast<int64_t>(offset) : index;
  if (set) return put(ctx, out, tArySetImmReg + form, base, at, r->opnd4, ws);
  return put(ctx, out, tAryGetImmReg + form, r->opnd1, base, at, ws);
}

// An element check compares the index where it already is with the count
// before element 0 and jumps out of line when it is not below it: the way
// out, one for each check, after the code, loads the index into RCX and the
// array into RDX and faults, and the code range it lies in is the check's.
struct CheckExit {
  int64_t label;    // the code of its label, appended to the operand table
  int64_t icIndex;  // the check's record
  int64_t array, index;
  int64_t sumReg;   // the register of a folded index sum; -1 none
  int64_t sumK;     // the number it adds
};
static std::vector<CheckExit> checkExits;
constexpr int64_t kRcx = 1, kRdx = 2;  // where a way out puts the index and the array
static std::deque<std::string> checkLabelNames;  // the labels' names, which the listing prints
static IcChecksPassed checksPassed;  // since the last label of the code selected

static int64_t newCheckLabel(X864Ctx* ctx) {
  checkLabelNames.push_back("_chk" + std::to_string(checkLabelNames.size() + 1));
  const std::string& name = checkLabelNames.back();
  Operand o{kindImm, immLabel, static_cast<int64_t>(name.size()), -1, name.c_str()};
  ByteBuf_append(&ctx->unit->operands, &o, sizeof o);
  return xOperandCount(ctx) - 1;
}

static X864Inst* putCheck(X864Ctx* ctx, IcRecord* r, X864Inst* out) {
  if (ctx->target == 0 || icCheckRepeats(&checksPassed, r)) return out;  // 32-bit code is only listed
  int64_t array = r->opnd2, index = r->opnd3;
  CheckExit exit{newCheckLabel(ctx), r - icFirst(ctx->unit), array, index, -1, 0};
  int64_t areg = kRdx;
  if (isKind(ctx, array, kindReg)) areg = xOperand(ctx, array)->aux;
  else out = put(ctx, out, tLoadReg, kRdx, array);
  int64_t ireg = kRcx;
  if (indexFold.temp != 0 && index == indexFold.temp) {
    exit.sumReg = indexFold.reg;
    exit.sumK = indexFold.disp / wordSize(ctx);
    ireg = kScratchWide;
    out = put(ctx, out, tCheckSum, ireg, exit.sumReg, exit.sumK);
  } else if (isKind(ctx, index, kindReg)) {
    ireg = xOperand(ctx, index)->aux;
  } else {
    out = put(ctx, out, tLoadReg, kRcx, index);
  }
  out = put(ctx, out, tCheckCompare, areg, ireg);
  checkExits.push_back(exit);
  return put(ctx, out, tJcc, kCondAboveOrEqual, exit.label);
}

// The checks' ways out, after the rest of the code; false when their records
// would pass the largest block.
static bool putCheckExits(X864Ctx* ctx) {
  for (const CheckExit& e : checkExits) {
    if (ctx->insts.cap < ctx->insts.len + kRoomPerRecord) {
      if (ctx->insts.len + kRoomPerRecord > kLargestClass) return false;
      ByteBuf_reserve(&ctx->insts, ctx->insts.len + kRoomPerRecord);
    }
    ctx->icRecords.push_back(CodePlace{xCount(ctx), e.icIndex});
    xOperand(ctx, e.label)->value = xCount(ctx);
    X864Inst* out = put(ctx, xEnd(ctx), tLabel, e.label);
    if (e.sumReg >= 0) out = put(ctx, out, tCheckSum, kRcx, e.sumReg, e.sumK);
    else out = put(ctx, out, tLoadReg, kRcx, e.index);
    out = put(ctx, put(ctx, out, tLoadReg, kRdx, e.array), tCheckFault);
    ctx->insts.len = reinterpret_cast<uint8_t*>(out) - ctx->insts.data;
  }
  checkExits.clear();
  return true;
}

static X864Inst* putShift(X864Ctx* ctx, IcRecord* r, X864Inst* out) {
  const Operand* count = xOperand(ctx, r->op == icShr ? r->opnd3 : r->opnd4);
  bool constCount = count->kind == kindImm && count->aux == immNumber;
  if (r->op == icShr) return put(ctx, out, constCount ? tShrImm : tShrVar, r->opnd1, r->opnd2, constCount ? count->value : r->opnd3);
  int t = ctx->target == 0 ? (constCount ? tM64ShrImm32 : tM64ShrVar32) : (constCount ? tM64ShrImm64 : tM64ShrVar64);
  return put(ctx, out, t, r->opnd1, r->opnd2, r->opnd3, constCount ? count->value : r->opnd4);
}


// A commutative op whose second source is a temporary just computed in RAX
// starts from that temporary instead, so that its reload goes; not when the
// first source is the destination's own register, where the op works in place.
static bool worthSwapping(X864Ctx* ctx, const IcRecord* r) {
  if (!ctx->fast) return false;
  if (r->op != icAdd && r->op != icMul && r->op != icAnd) return false;
  if (!tokIsTemp(r->opnd3) || tokIsTemp(r->opnd2)) return false;
  return !(isKind(ctx, r->opnd2, kindReg) && r->opnd2 == r->opnd1);
}

// Multiplier and shift of a signed division by the constant d >= 2 in
// bits-bit code: the quotient is the high word of n * multiplier (plus n when
// the multiplier, read as signed, is negative), shifted right by shift, plus 1
// for negative n. All arithmetic wraps at bits bits.
struct DivMagic {
  int64_t multiplier;  // sign-extended from bits bits
  int shift;
};

static DivMagic divMagic(uint64_t d, int bits) {
  const uint64_t mask = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
  const uint64_t half = uint64_t{1} << (bits - 1);
  uint64_t anc = half - 1 - half % d;  // the largest n with n % d == d - 1 below 2^(bits-1)
  uint64_t q1 = half / anc, r1 = half - q1 * anc;
  uint64_t q2 = half / d, r2 = half - q2 * d;
  int p = bits - 1;
  uint64_t delta;
  do {
    p++;
    q1 = (2 * q1) & mask;
    r1 = (2 * r1) & mask;
    if (r1 >= anc) q1 = (q1 + 1) & mask, r1 -= anc;
    q2 = (2 * q2) & mask;
    r2 = (2 * r2) & mask;
    if (r2 >= d) q2 = (q2 + 1) & mask, r2 -= d;
    delta = d - r2;
  } while (q1 < delta || (q1 == delta && r1 == 0));
  uint64_t m = (q2 + 1) & mask;
  int64_t multiplier = bits == 64 ? static_cast<int64_t>(m) : static_cast<int32_t>(static_cast<uint32_t>(m));
  return DivMagic{multiplier, p - bits};
}

// Fast level: a division or remainder by a positive constant multiplies and
// shifts instead of IDIV; null when the record does not qualify.
static X864Inst* putDivByConstant(X864Ctx* ctx, IcRecord* r, X864Inst* out) {
  const Operand* b = xOperand(ctx, r->opnd3);
  if (!ctx->fast || b->kind != kindImm || b->aux != immNumber || isKind(ctx, r->opnd2, kindImm)) return nullptr;
  int bits = ctx->target ? 64 : 32;
  int64_t d = b->value;
  if (d < 2 || (bits == 32 && d > INT32_MAX)) return nullptr;
  int64_t dest = r->opnd1, a = r->opnd2;
  bool mod = r->op == icMod;
  if ((d & (d - 1)) == 0) {
    int k = __builtin_ctzll(static_cast<uint64_t>(d));
    out = put(ctx, out, tDivPow2Bias, a, bits - 1, d - 1);
    return mod ? put(ctx, out, tModPow2End, dest, d - 1) : put(ctx, out, tDivPow2End, dest, k);
  }
  DivMagic m = divMagic(static_cast<uint64_t>(d), bits);
  out = put(ctx, out, tDivMagicHigh, a, m.multiplier);
  if (m.multiplier < 0) out = put(ctx, out, tDivMagicAdd, a);
  if (m.shift > 0) out = put(ctx, out, tDivMagicShift, m.shift);
  if (!mod) return put(ctx, put(ctx, out, tDivMagicSign, a, bits - 1), tDivMagicEnd, dest);
  // The remainder takes the sign's correction from the dividend, off the chain
  // through the product: a - (q + 1) * div is (a - div) - q * div.
  out = put(ctx, out, tModMagicSign, a, bits - 1, d);
  return put(ctx, out, tModMagicEnd, dest, d);
}

// Fast level: a product of a register by 2, 3, 5 or 9 is one LEA; null when
// the record is no such product.
static X864Inst* putMulByLea(X864Ctx* ctx, IcRecord* r, X864Inst* out) {
  int64_t x = r->opnd2, k = r->opnd3;
  if (!isKind(ctx, x, kindReg)) std::swap(x, k);
  const Operand* ko = xOperand(ctx, k);
  if (!ctx->fast || !isKind(ctx, x, kindReg) || ko->kind != kindImm || ko->aux != immNumber) return nullptr;
  if (ko->value != 2 && ko->value != 3 && ko->value != 5 && ko->value != 9) return nullptr;
  return put(ctx, out, tMulLea, r->opnd1, xOperand(ctx, x)->aux, ko->value - 1);
}

// Fast level: a sum of two registers into another place than its first
// source is one LEA, where the template would copy the source first; null
// otherwise. A register and a number keep the copy and the ADD: as an LEA
// after a scaled LEA (x * 3 + 1) it measured a third slower in a loop that
// lives on that chain, and no faster anywhere else.
static X864Inst* putAddByLea(X864Ctx* ctx, IcRecord* r, X864Inst* out) {
  if (!ctx->fast || r->op != icAdd) return nullptr;
  int64_t d = r->opnd1, a = r->opnd2, b = r->opnd3;
  if (!isKind(ctx, a, kindReg)) std::swap(a, b);
  if (!isKind(ctx, a, kindReg) || !isKind(ctx, b, kindReg)) return nullptr;
  if (isKind(ctx, d, kindReg) && xOperand(ctx, d)->aux == xOperand(ctx, a)->aux) return nullptr;
  return put(ctx, out, tAddLea, d, xOperand(ctx, a)->aux, xOperand(ctx, b)->aux);
}

static X864Inst* selectRecord(X864Ctx* ctx, IcRecord* r, X864Inst* out) {
  switch (r->op) {
    case icNopFamily: return putControl(ctx, r, out);
    case icVoid: return put(ctx, out, tVoid, r->opnd1);
    case icSetCc: return put(ctx, out, tSetCc, ctx->curCond, r->opnd1);
    case icCpy: return AEs_X864_putCopy(ctx, out, r->opnd1, r->opnd2);
    case icNeg: return put(ctx, out, tNeg, r->opnd1, r->opnd2, 0);
    case icArySet:
    case icAryGet: return putArray(ctx, r, out);
    case icCmpEq: case icCmpNe: case icCmpLt: case icCmpGe: case icCmpLe: case icCmpGt:
      ctx->curCond = kCondCodes[static_cast<size_t>(r->op)];
      return put(ctx, out, tCompare, r->opnd2, r->opnd3);
    case icCmpRnz:
      ctx->curCond = kCondCodes[icCmpRnz];
      return put(ctx, out, tCmpRnz);
    case icAdd: case icSub: case icMul: case icDiv: case icMod: case icAnd: {
      if (r->op == icDiv || r->op == icMod)
        if (X864Inst* done = putDivByConstant(ctx, r, out)) return done;
      if (r->op == icMul)
        if (X864Inst* done = putMulByLea(ctx, r, out)) return done;
      if (r->op == icAdd)
        if (X864Inst* done = putAddByLea(ctx, r, out)) return done;
      bool swap = worthSwapping(ctx, r);
      return put(ctx, out, tAdd + static_cast<int>(r->op - icAdd), r->opnd1, swap ? r->opnd3 : r->opnd2,
                 swap ? r->opnd2 : r->opnd3);
    }
    case icShr:
    case icM64Shr: return putShift(ctx, r, out);
    case icAryChk: return putCheck(ctx, r, out);
    default:
      aInternalError("AEs_X864_compile: internal error #0: %d", static_cast<int>(r->op));
  }
}

// Selects one IC record after the last; false when its records would pass
// the largest block.
static bool selectOne(X864Ctx* ctx, IcRecord* r) {
  icChecksForget(&checksPassed, r);
  int64_t room = kRoomPerRecord;
  bool frameEdge = r->op == icNopFamily && (r->opnd2 == icsEnt || r->opnd2 == icsRet);
  if (frameEdge) room += (2 * xOperandCount(ctx) + 16) * static_cast<int64_t>(sizeof(X864Inst));  // the variables' loads and stores
  if (ctx->insts.cap < ctx->insts.len + room) {  // seldom: the block was sized
    if (ctx->insts.len + room > kLargestClass) return false;
    ByteBuf_reserve(&ctx->insts, ctx->insts.len + room);
  }
  X864Inst* start = xEnd(ctx);
  X864Inst* out = legalizeWideImm(ctx, start, selectRecord(ctx, r, start));
  ctx->insts.len = reinterpret_cast<uint8_t*>(out) - ctx->insts.data;
  return true;
}

// Records past the largest block would make more code than execBuf holds
// as a rule: the text is refused as code too large, with the bytes of the
// records selected so far at their shortest.
static bool tooManyRecords(X864Ctx* ctx) {
  if (loopHeads) dropLoopHeads();
  int64_t bytes = 0;
  for (const X864Inst* x = xFirst(ctx); x < xEnd(ctx); x++) bytes += x->op == xEmpty ? 0 : x->minLen;
  printf("code too large : %lld bytes\n", static_cast<long long>(bytes));
  ctx->putCountCodes = 0;
  return false;
}

bool AEs_X864_compile(X864Ctx* ctx) {
  Unit* unit = ctx->unit;
  ctx->target = static_cast<uint8_t>(codemode - 1);
  ctx->incDec = static_cast<uint8_t>(optmode & rmDisp);
  ctx->fast = static_cast<uint8_t>(optmode >> 1 & 1);
  // PUSH imm8 / POP saves bytes, not time: the fast level loads constants with MOV.
  ctx->pushPop = static_cast<uint8_t>((optmode & rmDisp) && !ctx->fast);
  ctx->noUnderscore = codemode != 1;
  ctx->keepCells = keepVars && ctx->target != 0;
  ctx->prologueIndex = -1;
  ctx->bodyIndex = -1;
  ctx->epilogueIndex = -1;
  ctx->entryRoom = 0;
  ctx->exitRoom = 0;
  ctx->exitIndex = -1;
  ctx->cellsCode = 0;
  // About two records per IC record: a block that size is made once instead of
  // by doublings that copy the records and touch twice the memory. A text of
  // many dead statements has far fewer records than its IC, so the block is
  // never asked past the largest one; only its touched pages cost memory.
  ByteBuf_init(&ctx->insts, std::min(2 * unit->ic.len + 256, kLargestClass));
  indexFold = IndexFold{};
  if (ctx->fast) findLoopHeads(ctx);
  checkExits.clear();
  checkLabelNames.clear();
  checksPassed.passed.clear();
  ctx->curCond = 0;
  ctx->putCountCodes = AEs_X864_startUseCounts(ctx);
  X864LoopExtra* extra = reinterpret_cast<X864LoopExtra*>(ctx->loopExtras.data);
  X864LoopExtra* extrasEnd = extra ? extra + ctx->loopExtras.len / static_cast<int64_t>(sizeof(X864LoopExtra)) : extra;
  ctx->icRecords.clear();
  for (IcRecord* r = icFirst(unit); r < icEnd(unit) && !interruptRequested; r = icStep(r)) {  // a Ctrl-C abandons the text
    int64_t index = r - icFirst(unit);
    for (; extra < extrasEnd && extra->record == index && !extra->after; extra++)
      if (!selectOne(ctx, &extra->rec)) return tooManyRecords(ctx);
    ctx->icRecords.push_back(CodePlace{xCount(ctx), index});
    if (foldsIntoIndex(ctx, r)) icChecksForget(&checksPassed, r);
    else if (!selectOne(ctx, r)) return tooManyRecords(ctx);
    for (; extra < extrasEnd && extra->record == index; extra++)
      if (!selectOne(ctx, &extra->rec)) return tooManyRecords(ctx);
  }
  if (ctx->keepCells && ctx->prologueIndex >= 0 && ctx->epilogueIndex < 0) {
    // A program without a reachable end (a loop for ever) still gets its way
    // out, which only Ctrl-C takes: the variables go back to their cells there.
    int64_t room = kRoomPerRecord + (2 * xOperandCount(ctx) + 16) * static_cast<int64_t>(sizeof(X864Inst));
    if (ctx->insts.len + room > kLargestClass) return tooManyRecords(ctx);
    ByteBuf_reserve(&ctx->insts, ctx->insts.len + room);
    X864Inst* out = putEpilogue(ctx, xEnd(ctx));
    ctx->insts.len = reinterpret_cast<uint8_t*>(out) - ctx->insts.data;
  }
  if (!putCheckExits(ctx)) return tooManyRecords(ctx);
  if (loopHeads) dropLoopHeads();
  ctx->putCountCodes = 0;
  ctx->usesCounted = 1;
  return true;
}
