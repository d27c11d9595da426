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
bool opIsConst(int64_t code, int64_t v) { return opIsImm(code) && opEntry(code)->value == v; }

// ---- names ----

ByteBuf icNames;

// Before icFuseCompares has counted the names, there is nothing to keep up to date.
static void nameAdd(int64_t code, int32_t delta) {
  if (code <= 0 || !icNames.data) return;
  int64_t need = (code + 1) * static_cast<int64_t>(sizeof(int32_t));
  if (need > icNames.len) ByteBuf_growZeroed(&icNames, need);
  reinterpret_cast<int32_t*>(icNames.data)[code] += delta;
}

// Calls f on every name of record p (with its call group) that icNames counts.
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

void icNamesAdd(const IcRecord* p, int32_t delta) {
  forEachCountedName(p, [delta](int64_t code) { nameAdd(code, delta); });
}

void icNamesMove(int64_t from, int64_t to) {
  nameAdd(from, -1);
  nameAdd(to, 1);
}

// ---- fusion of flag tests ----

// Needs the IC as the front end emits it: a SetCc, then the test of its flag
// against 0 that a Jcc or SetCc reads. Clears both and, for a test of
// equality, inverts the comparison the flag came from. Every record is
// counted in icNames as the walk leaves it.
int64_t icFuseCompares() {
  ByteBuf_release(&icNames);
  ByteBuf_init(&icNames, (opCount() + 1) * static_cast<int64_t>(sizeof(int32_t)));
  icNames.len = icNames.cap;
  memset(icNames.data, 0, static_cast<size_t>(icNames.len));
  int32_t* names = reinterpret_cast<int32_t*>(icNames.data);
  int64_t counted = icNames.len / static_cast<int64_t>(sizeof(int32_t));
  // The counts of every record are taken here without a call; a code past the table grows it.
  auto countName = [&](int64_t code) {
    if (code <= 0) return;
    if (code < counted) {
      names[code]++;
      return;
    }
    nameAdd(code, 1);
    names = reinterpret_cast<int32_t*>(icNames.data);
    counted = icNames.len / static_cast<int64_t>(sizeof(int32_t));
  };
  int64_t count = 0;
  IcRecord* last = nullptr;
  IcRecord* end = icEnd();
  for (IcRecord* p = icFirst(); p < end; p = icStep(p)) {
    if (isCompare(p->op)) {
      last = p;
    } else if (p->op == icSetCc && last) {
      int64_t flag = p->opnd1;
      IcRecord* q = icNextActive(p + 1);
      bool fused = q != end && (q->op == icCmpEq || q->op == icCmpNe) && q->opnd2 == flag &&
                   opIsConst(q->opnd3, 0) && icIsDeadAfter(q + 1, flag);
      if (fused && q->op == icCmpEq && last->op == icCmpRnz) fused = false;  // it has no inverse
      if (fused) {
        if (q->op == icCmpEq) last->op = ((last->op - icCmpEq) ^ 1) + icCmpEq;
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
int64_t icOptimize() {
  codeFactsBuild();
  int64_t total = icFuseCompares();
  for (int cycle = 0; !interruptRequested; cycle++) {
    if (cycle == kOptMaxCycles) aInternalError("icOptimize: internal error #0 : no fixed point after %d cycles", cycle);
    int64_t before = total;
    total += icFoldPass();
    lblTableBuild();
    if (!interruptRequested) total += icThreadJumps();
    icCountLabelUses();
    int64_t drops = interruptRequested ? 0 : icDropDeadLabels();
    total += drops;
    if (!interruptRequested) total += icSkipUnreachable();
    if (!interruptRequested) total += icDropJumpToNext();
    // Every pass but the label drops leaves the IC as it was when it counts no change.
    icDeadResume = cycle > 0 && icDeadMayResume && total - before == drops;
    if (!interruptRequested) total += icDropDeadResults();
    icDeadResume = false;
    lblTableFree();
    if (total == before) break;
    // A DefLb that no record names is no join to the fold pass and no step of a
    // jump chain, and the passes after icDropDeadLabels saw it gone already: when
    // dropping such labels is all a cycle did, the next cycle changes nothing.
    if (total - before == drops && lblDropsNamed == 0 && cycle + 1 < kOptMaxCycles) break;
  }
  codeFactsRelease();
  ByteBuf_release(&icNames);
  ByteBuf_release(&icCoalesced);
  if (codedump == 1) printf("optimize=%d\n", static_cast<int32_t>(static_cast<uint32_t>(total)));
  return total;
}
