// The IC optimizer: rewrites the records of one text in place (nothing is
// inserted or moved) until a whole cycle of passes changes nothing.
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
bool opIsConst(const IcOpt* o, int64_t code, int64_t v) { return opIsImm(o, code) && opEntry(o->unit, code)->value == v; }

// ---- the record ----

void icOptBegin(IcOpt* o, Unit* unit, const IcTuning& tuning) {
  *o = IcOpt{};
  o->unit = unit;
  o->tuning = tuning;
}

void icOptEnd(IcOpt* o) {
  codeFactsRelease();
  ByteBuf_release(&o->names);
  ByteBuf_release(&o->coalesced);
}

// ---- names ----

// Before icFuseCompares has counted the names, there is nothing to keep up to date.
static void nameAdd(IcOpt* o, int64_t code, int32_t delta) {
  if (code <= 0 || !o->names.data) return;
  int64_t need = (code + 1) * static_cast<int64_t>(sizeof(int32_t));
  if (need > o->names.len) ByteBuf_growZeroed(&o->names, need);
  reinterpret_cast<int32_t*>(o->names.data)[code] += delta;
}

// Calls f on every name of record p (with its call group) that o->names counts.
template <typename F>
static inline void forEachCountedName(const IcRecord* p, F&& f) {
  if (p->op != icNopFamily) {
    f(p->opnd1), f(p->opnd2), f(p->opnd3), f(p->opnd4);
  } else if (isJump(p)) {
    f(p->opnd3);
  } else if (isCall(p)) {
    f(p->opnd3), f(p->opnd4);
    IcRecord* group = const_cast<IcRecord*>(p);
    for (int64_t j = 0; j < icCallArgCount(group); j++) f(icCallArgs(group)[j]);
  }
}

void icNamesAdd(IcOpt* o, const IcRecord* p, int32_t delta) {
  forEachCountedName(p, [o, delta](int64_t code) { nameAdd(o, code, delta); });
}

void icNamesMove(IcOpt* o, int64_t from, int64_t to) {
  nameAdd(o, from, -1);
  nameAdd(o, to, 1);
}

// ---- fusion of flag tests ----

// The comparison that holds when the one of the op does not; the op itself when it has none.
#define SNAPC_IC_INVERSE(name, number, cc, mirror, inverse, meaning) {number, ic##inverse},
static constexpr auto kInverse = icOpFacts<int64_t>({SNAPC_IC_OPS(SNAPC_IC_INVERSE)}, 0);
#undef SNAPC_IC_INVERSE

// Needs the IC as the front end emits it: a SetCc, then the test of its flag
// against 0 that a Jcc or SetCc reads. Clears both and, for a test of
// equality, inverts the comparison the flag came from. Every record is
// counted in o->names as the walk leaves it.
int64_t icFuseCompares(IcOpt* o) {
  ByteBuf* counts = &o->names;
  ByteBuf_release(counts);
  ByteBuf_init(counts, (opCount(o->unit) + 1) * static_cast<int64_t>(sizeof(int32_t)));
  counts->len = counts->cap;
  memset(counts->data, 0, static_cast<size_t>(counts->len));
  int32_t* names = reinterpret_cast<int32_t*>(counts->data);
  int64_t counted = counts->len / static_cast<int64_t>(sizeof(int32_t));
  // The counts of every record are taken here without a call; a code past the table grows it.
  auto countName = [&](int64_t code) {
    if (code <= 0) return;
    if (code < counted) {
      names[code]++;
      return;
    }
    nameAdd(o, code, 1);
    names = reinterpret_cast<int32_t*>(counts->data);
    counted = counts->len / static_cast<int64_t>(sizeof(int32_t));
  };
  int64_t count = 0;
  IcRecord* last = nullptr;
  IcRecord* end = icEnd(o->unit);
  for (IcRecord* p = icFirst(o->unit); p < end; p = icStep(p)) {
    if (isCompare(p->op)) {
      last = p;
    } else if (p->op == icSetCc && last) {
      int64_t flag = p->opnd1;
      IcRecord* q = icNextActive(o, p + 1);
      bool fused = q != end && (q->op == icCmpEq || q->op == icCmpNe) && q->opnd2 == flag &&
                   opIsConst(o, q->opnd3, 0) && icIsDeadAfter(o, q + 1, flag);
      if (fused && q->op == icCmpEq && kInverse[static_cast<size_t>(last->op)] == last->op) fused = false;  // it has none
      if (fused) {
        if (q->op == icCmpEq) last->op = kInverse[static_cast<size_t>(last->op)];
        icClear(p);
        icClear(q);
        count++;
      }
    }
    forEachCountedName(p, countName);
  }
  return count;
}

// ---- driver ----

// Fusion once, then the cycle of passes until it changes nothing. A Ctrl-C
// stops it after the pass it came in (the text is abandoned then).
int64_t icOptimize(Unit* unit, const IcTuning& tuning) {
  IcOpt opt;
  IcOpt* o = &opt;
  icOptBegin(o, unit, tuning);
  codeFactsBuild(o);
  int64_t total = icFuseCompares(o);
  for (int cycle = 0; !interruptRequested; cycle++) {
    if (cycle == kOptMaxCycles) aInternalError("icOptimize: internal error #0 : no fixed point after %d cycles", cycle);
    int64_t before = total;
    total += icFoldPass(o);
    lblTableBuild(o);
    if (!interruptRequested) total += icThreadJumps(o);
    icCountLabelUses(o);
    int64_t drops = interruptRequested ? 0 : icDropDeadLabels(o);
    total += drops;
    if (!interruptRequested) total += icSkipUnreachable(o);
    if (!interruptRequested) total += icDropJumpToNext(o);
    // Every pass but the label drops leaves the IC as it was when it counts no change.
    o->deadResume = cycle > 0 && o->tuning.deadMayResume && total - before == drops;
    if (!interruptRequested) total += icDropDeadResults(o);
    o->deadResume = false;
    lblTableFree(o);
    if (total == before) break;
    // A DefLb that no record names is no join to the fold pass and no step of a
    // jump chain, and the passes after icDropDeadLabels saw it gone already: when
    // dropping such labels is all a cycle did, the next cycle changes nothing.
    if (total - before == drops && o->lblDropsNamed == 0 && cycle + 1 < kOptMaxCycles) break;
  }
  icOptEnd(o);
  if (codedump == 1) printf("optimize=%d\n", static_cast<int32_t>(static_cast<uint32_t>(total)));
  return total;
}
