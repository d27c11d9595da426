// Register variables of the fast level: the memory variables that no regVar
// placed, temporaries included, get the registers regVar could have used, the
// most used first, where a use inside a loop weighs as many uses as the
// loop's depth calls for, so that the variables of the innermost loops win.
// The prologue saves every such register already, and zeroes register
// variables as it zeroes frame slots. In 64-bit code the temporaries that no
// call, label or jump meets between a write and a read may also take R10, R9
// and R8, which only calls and their arguments use
// otherwise: the registers regVar could use are then left to the variables.
// The records the loop pass adds count as uses where selection puts them.
//
// Needs: the optimized IC and its operand table, the unit's regVarReg for the
// codemode. Changes: the kind and aux of the chosen variables' operand entries.
#include <algorithm>
#include <iterator>

#include "base/base.h"
#include "x864/passes.h"

// One variable that may get a register, with its weighted uses.
struct RegCandidate {
  int64_t code;    // TokenCode
  int64_t weight;  // sum over its uses of 16 ^ loop depth
};

constexpr int kLoopWeightBits = 4;  // a use one loop deeper counts 16 times
constexpr int kMaxWeightedDepth = 7;

// Work arrays of one allocation, from the size-class allocator.
struct RegAllocWork {
  Unit* unit;
  int64_t records;     // active IC records
  int64_t codes;       // token codes considered
  IcRecord** at;       // the active records in order
  int32_t* depth;      // loop depth of each, then the running sum's steps
  int64_t* labelAt;    // position of each label's DefLb, -1 none
  int64_t* weight;     // weighted uses per token code
  RegCandidate* cands;
};

template <typename T>
static T* workArray(int64_t n) {
  return static_cast<T*>(aMalloc((n > 0 ? n : 1) * static_cast<int64_t>(sizeof(T))));
}

template <typename T>
static void dropArray(T* p, int64_t n) {
  aFree(p, (n > 0 ? n : 1) * static_cast<int64_t>(sizeof(T)));
}

// Loop depth of every active record, from its backward jumps: the records
// from a label to a later jump back to it form one loop.
static void loopDepths(RegAllocWork* w) {
  int64_t n = opCount(w->unit);
  for (int64_t c = 0; c < n; c++) w->labelAt[c] = -1;
  for (int64_t j = 0; j <= w->records; j++) w->depth[j] = 0;
  for (int64_t j = 0; j < w->records; j++) {
    IcRecord* r = w->at[j];
    if (r->op == icNopFamily && r->opnd2 == icsDefLb && r->opnd3 > 0 && r->opnd3 < n) w->labelAt[r->opnd3] = j;
  }
  for (int64_t j = 0; j < w->records; j++) {
    IcRecord* r = w->at[j];
    if (r->op != icNopFamily || (r->opnd2 != icsJmp && r->opnd2 != icsJcc)) continue;
    if (r->opnd3 <= 0 || r->opnd3 >= n) continue;
    int64_t from = w->labelAt[r->opnd3];
    if (from < 0 || from > j) continue;
    w->depth[from]++;
    w->depth[j + 1]--;
  }
  int32_t d = 0;
  for (int64_t j = 0; j < w->records; j++) w->depth[j] = d += w->depth[j];
}

// Scratch registers a temporary may hold between calls (64-bit code).
static constexpr int kCallScratch[] = {10, 9, 8};
constexpr int kTemps = kTokTemp9 - kTokTemp0 + 1;

// For each temporary, whether it may be read with a call, a label or a jump
// between the read and its write, or it is a call's argument: such a
// temporary keeps to the registers calls leave alone. A read is safe only
// when a write of the temporary comes before it in the same stretch without
// a call, label or jump; a Void is not taken as its end, since the
// optimizer's rewrites can leave one before a later read.
static void markTempsMetByCalls(RegAllocWork* w, bool* met) {
  bool barrierSinceWrite[kTemps];
  for (bool& b : barrierSinceWrite) b = true;
  auto barrier = [&]() {
    for (bool& b : barrierSinceWrite) b = true;
  };
  auto read = [&](int64_t code) {
    if (tokIsTemp(code) && barrierSinceWrite[code - kTokTemp0]) met[code - kTokTemp0] = true;
  };
  auto written = [&](int64_t code) {
    if (tokIsTemp(code)) barrierSinceWrite[code - kTokTemp0] = false;
  };
  for (int64_t j = 0; j < w->records; j++) {
    IcRecord* r = w->at[j];
    if (r->op == icVoid) continue;
    if (r->op != icNopFamily) {
      read(r->opnd2), read(r->opnd3), read(r->opnd4);
      written(r->opnd1);
    } else if (r->opnd2 == icsSysFn || r->opnd2 == icsSysFnP) {
      for (int64_t k = 0; k < icCallArgCount(r); k++)
        if (tokIsTemp(icCallArgs(r)[k])) met[icCallArgs(r)[k] - kTokTemp0] = true;
      barrier();
      written(r->opnd3);
    } else if (r->opnd2 != icsNop) {
      barrier();
    }
  }
}

static void addUse(RegAllocWork* w, int64_t code, int32_t depth) {
  if (code < 4 || code >= w->codes || opEntry(w->unit, code)->kind != kindMem) return;
  w->weight[code] += int64_t{1} << (kLoopWeightBits * std::min(depth, kMaxWeightedDepth));
}

void AEs_X864_allocRegisters(X864Ctx* ctx) {
  Unit* unit = ctx->unit;
  int free[8];
  int nFree = 0;
  for (int i = 0; i < unit->regVarCount; i++)
    if (regVarSlot[i] == 0 || regVarSlot[i] >= tokCount) free[nFree++] = unit->regVarReg[i];
  int nScratch = codemode == 2 || codemode == 3 ? static_cast<int>(std::size(kCallScratch)) : 0;  // 64-bit code
  if (nFree == 0 && nScratch == 0) return;

  RegAllocWork w{};
  w.unit = unit;
  for (IcRecord* r = icFirst(unit); r < icEnd(unit); r = icStep(r)) w.records++;
  w.codes = std::min<int64_t>(tokCount, opCount(unit));
  w.at = workArray<IcRecord*>(w.records);
  w.depth = workArray<int32_t>(w.records + 1);
  w.labelAt = workArray<int64_t>(opCount(unit));
  w.weight = workArray<int64_t>(w.codes);
  w.cands = workArray<RegCandidate>(w.codes);
  int64_t j = 0;
  for (IcRecord* r = icFirst(unit); r < icEnd(unit); r = icStep(r)) w.at[j++] = r;
  loopDepths(&w);

  for (int64_t c = 0; c < w.codes; c++) w.weight[c] = 0;
  auto addUses = [&w](const IcRecord* r, int32_t d) {
    addUse(&w, r->opnd1, d), addUse(&w, r->opnd2, d), addUse(&w, r->opnd3, d), addUse(&w, r->opnd4, d);
  };
  const X864LoopExtra* extra = reinterpret_cast<const X864LoopExtra*>(ctx->loopExtras.data);
  const X864LoopExtra* extrasEnd = extra ? extra + ctx->loopExtras.len / static_cast<int64_t>(sizeof(X864LoopExtra)) : extra;
  bool made[kTemps] = {};  // the loop pass's temporaries, which live across the loop
  for (const X864LoopExtra* e = extra; e < extrasEnd; e++)
    if (tokIsTemp(e->rec.opnd1)) made[e->rec.opnd1 - kTokTemp0] = true;
  for (j = 0; j < w.records; j++) {
    IcRecord* r = w.at[j];
    int32_t d = w.depth[j];
    for (int64_t index = r - icFirst(unit); extra < extrasEnd && extra->record <= index; extra++)
      addUses(&extra->rec, extra->after ? d : std::max(d - 1, 0));  // before a loop's head: outside it
    if (r->op == icVoid) continue;  // a marker, no use
    if (r->op != icNopFamily) {
      addUses(r, d);
    } else if (r->opnd2 == icsSysFn || r->opnd2 == icsSysFnP) {
      addUse(&w, r->opnd3, d);
      for (int64_t k = 0; k < icCallArgCount(r); k++) addUse(&w, icCallArgs(r)[k], d);
    }
  }

  // A temporary's write and its read count as one use: kept in memory, most
  // of them stay in RAX between the two anyway (the peephole pass).
  int64_t n = 0;
  for (int64_t c = 4; c < w.codes; c++)
    if (w.weight[c] > 0) w.cands[n++] = RegCandidate{c, tokIsTemp(c) ? (w.weight[c] + 1) / 2 : w.weight[c]};
  std::sort(w.cands, w.cands + n, [](const RegCandidate& a, const RegCandidate& b) {
    return a.weight != b.weight ? a.weight > b.weight : a.code < b.code;
  });
  bool met[kTemps] = {};
  if (nScratch > 0) markTempsMetByCalls(&w, met);
  int usedFree = 0;
  int usedScratch = 0;
  for (int64_t k = 0; k < n && (usedFree < nFree || usedScratch < nScratch); k++) {
    int64_t code = w.cands[k].code;
    bool scratch = tokIsTemp(code) && !met[code - kTokTemp0] && !made[code - kTokTemp0] && usedScratch < nScratch;
    int reg = scratch ? kCallScratch[usedScratch++] : usedFree < nFree ? free[usedFree++] : -1;
    if (reg < 0) continue;
    Operand* o = opEntry(unit, code);
    o->kind = kindReg;
    o->aux = static_cast<uint8_t>(reg);
  }

  dropArray(w.at, w.records);
  dropArray(w.depth, w.records + 1);
  dropArray(w.labelAt, opCount(unit));
  dropArray(w.weight, w.codes);
  dropArray(w.cands, w.codes);
}
