// The IC optimizer: rewrites the records of one text in place (nothing is
// inserted or moved) until a whole cycle of passes changes nothing, or for at
// most kOptMaxCycles cycles.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/base.h"
#include "ic/optimize.h"

// ---- shared operations ----

// Cut-out records keep opnd3 and opnd4, which the IC dump still shows.
void icClear(IcRecord* p) {
  p->op = 0;
  p->opnd1 = 0;
  p->opnd2 = 0;
}

// Identities and fusion test operands, not known values: only immediates count.
bool opIsConst(const IcOpt* opt, int64_t code, int64_t v) { return opIsImm(opt, code) && opEntry(opt, code)->value == v; }

bool readAfterRet(const IcOpt* opt, int64_t code) {
  if (!keepVars || code < kFirstOperandCode || code >= opCount(opt)) return false;
  if (tokIsTemp(code)) return false;
  return opEntry(opt, code)->kind != kindImm;
}

// ---- fusion of flag tests ----

// The comparison that holds when the one of the op does not; the op itself when it has none.
#define SNAPC_IC_INVERSE(name, number, cc, mirror, inverse, meaning) {number, ic##inverse},
static constexpr auto kInverse = icOpFacts<int64_t>({SNAPC_IC_OPS(SNAPC_IC_INVERSE)}, 0);
#undef SNAPC_IC_INVERSE

// Needs the IC as the front end emits it: a SetCc, then the test of its flag
// against 0 that a Jcc or SetCc reads. Clears both and, for a test of
// equality, inverts the comparison the flag came from.
int64_t icFuseCompares(IcOpt* opt) {
  int64_t count = 0;
  IcRecord* last = nullptr;
  IcRecord* end = icEnd(opt);
  for (IcRecord* p = icFirst(opt); p < end; p = icStep(p)) {
    if (isCompare(p->op)) {
      last = p;
    } else if (p->op == icSetCc && last) {
      int64_t flag = p->opnd1;
      IcRecord* q = icNextActive(opt, p + 1);
      bool fused = q != end && (q->op == icCmpEq || q->op == icCmpNe) && q->opnd2 == flag &&
                   opIsConst(opt, q->opnd3, 0) && icIsDeadAfter(opt, q + 1, flag);
      if (fused && q->op == icCmpEq && kInverse[static_cast<size_t>(last->op)] == last->op) fused = false;  // it has none
      if (fused) {
        if (q->op == icCmpEq) last->op = kInverse[static_cast<size_t>(last->op)];
        icClear(p);
        icClear(q);
        count++;
      }
    }
  }
  return count;
}

// ---- the record ----

void icOptBegin(IcOpt* opt, Unit* unit, const IcTuning& tuning) {
  *opt = IcOpt{};
  opt->unit = unit;
  opt->tuning = tuning;
  codeFactsBuild(opt);
  plainJumpTablesBuild(opt);
}

// The plain passes' tables are given back first: the index takes their pages.
void icOptIndexMake(IcOpt* opt) {
  plainListsRelease(opt);
  plainJumpTablesRelease(opt);
  deadPlainRelease(opt);
  optIndexBuild(opt);
  jumpTablesBuild(opt);
  deadTablesBuild(opt);
}

void icOptEnd(IcOpt* opt) {
  deadTablesRelease(opt);
  jumpTablesRelease(opt);
  codeFactsRelease(opt);
  plainListsRelease(opt);
  optIndexRelease(opt);
  optGiveAllBack(opt);
}

// ---- driver ----

// A text whose cycles keep making few changes gets the index after this many
// plain cycles (most texts settle before), when the last one changed fewer
// records than one in kIndexSparseness.
constexpr int kPlainCycles = 8;
constexpr int64_t kIndexSparseness = 64;

// Fusion once, then the cycle of passes until it changes nothing. The first
// cycles walk the IC plainly; a text that keeps changing little gets the
// index, and its cycles then look only at what the notes of the changes since
// each pass's last run marked for it. A Ctrl-C stops it after the pass it came
// in (the text is abandoned then).
int64_t icOptimize(Unit* unit, const IcTuning& tuning) {
  IcOpt record;
  IcOpt* opt = &record;
  icOptBegin(opt, unit, tuning);
  int64_t total = icFuseCompares(opt);
  int64_t records = icEnd(opt) - icFirst(opt);
  bool indexed = false;
  int64_t lastChanges = 0;
  for (int cycle = 1; cycle <= kOptMaxCycles && !interruptRequested; cycle++) {
    PassMode mode = passMarked;
    if (!indexed) {
      int indexFrom = opt->tuning.indexFrom;
      bool make = indexFrom >= 0 ? cycle >= indexFrom
                            : cycle > kPlainCycles && lastChanges * kIndexSparseness < records;
      if (make && jumpTablesAllowSparse(opt)) {
        icOptIndexMake(opt);
        indexed = true;
        mode = passAll;
      } else {
        mode = passPlain;
      }
    }
    opt->cycle = cycle;
    int64_t before = total;
    total += icFoldPass(opt, mode);
    if (!interruptRequested) total += icThreadJumps(opt, mode);
    if (!interruptRequested) total += icDropDeadLabels(opt, mode);
    if (!interruptRequested) total += icSkipUnreachable(opt, mode);
    if (!interruptRequested) total += icDropJumpToNext(opt, mode);
    if (!interruptRequested) total += icDropDeadResults(opt, mode);
    lastChanges = total - before;
    if (total == before) break;
  }
  icOptEnd(opt);
  if (codedump == 1) printf("optimize=%d\n", static_cast<int32_t>(static_cast<uint32_t>(total)));
  return total;
}
