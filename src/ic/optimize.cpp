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

IcRecord* icNextActive(IcRecord* p) {
  IcRecord* end = icEnd();
  while (p < end && isInactive(p)) p = icStep(p);
  return p < end ? p : end;
}

// Identities and fusion test operands, not known values: only immediates count.
bool opIsConst(int64_t code, int64_t v) { return opIsImm(code) && opEntry(code)->value == v; }

// ---- fusion of flag tests ----

// Needs the IC as the front end emits it: a SetCc, then the test of its flag
// against 0 that a Jcc or SetCc reads. Clears both and, for a test of
// equality, inverts the comparison the flag came from.
int64_t icFuseCompares() {
  return icEachAfterCompare([](IcRecord* p, IcRecord* last, IcRecord* end) -> int64_t {
    if (p->op != icSetCc || !last) return 0;
    int64_t flag = p->opnd1;
    IcRecord* q = icNextActive(p + 1);
    if (q == end || (q->op != icCmpEq && q->op != icCmpNe)) return 0;
    if (q->opnd2 != flag || !opIsConst(q->opnd3, 0) || !icIsDeadAfter(q + 1, flag)) return 0;
    if (q->op == icCmpEq) {
      if (last->op == icCmpRnz) return 0;  // it has no inverse
      last->op = ((last->op - icCmpEq) ^ 1) + icCmpEq;
    }
    icClear(p);
    icClear(q);
    return 1;
  });
}

// ---- driver ----

// Fusion once, then the cycle of passes until it changes nothing.
int64_t icOptimize() {
  constListBuild();
  int64_t total = icFuseCompares();
  for (int cycle = 0;; cycle++) {
    if (cycle == kOptMaxCycles) aInternalError("icOptimize: internal error #0 : no fixed point after %d cycles", cycle);
    int64_t before = total;
    total += icFoldPass();
    lblTableBuild();
    total += icThreadJumps();
    icCountLabelUses();
    int64_t drops = icDropDeadLabels();
    total += drops;
    total += icSkipUnreachable();
    total += icDropJumpToNext();
    total += icDropDeadResults();
    lblTableFree();
    if (total == before) break;
    // A DefLb that no record names is no join to the fold pass and no step of a
    // jump chain, and the passes after icDropDeadLabels saw it gone already: when
    // dropping such labels is all a cycle did, the next cycle changes nothing.
    if (total - before == drops && lblDropsNamed == 0 && cycle + 1 < kOptMaxCycles) break;
  }
  constListRelease();
  ByteBuf_release(&foldNames);
  if (codedump == 1) printf("optimize=%d\n", static_cast<int32_t>(static_cast<uint32_t>(total)));
  return total;
}
