// What the passes of the IC optimizer share: record shapes, the tables of one
// cycle and the passes themselves. Other modules see only icOptimize (ic.h).
#pragma once
#include <cstdint>

#include "ic/ic.h"

constexpr int64_t kFirstOperandCode = 4;  // opTableBuild fills the entries from here on
constexpr int kOptMaxCycles = 10000;      // bound on the cycles of the fixed-point loop
constexpr int64_t kListCapacity = 2048;
constexpr int64_t kStackCapacity = 256;

// ---- record shapes ----

inline bool isControl(const IcRecord* p, int64_t sub) { return p->op == icNopFamily && p->opnd2 == sub; }
inline bool isJump(const IcRecord* p) { return isControl(p, icsJmp) || isControl(p, icsJcc); }
inline bool isCall(const IcRecord* p) { return isControl(p, icsSysFn) || isControl(p, icsSysFnP); }
inline bool isCompare(int64_t op) { return op >= icCmpEq && op <= icCmpRnz; }
// Voids and Nops do nothing at run time, so the passes look past them.
inline bool isInactive(const IcRecord* p) { return p->op == icVoid || isControl(p, icsNop); }

// The records the passes over labels and jumps look at.
inline bool isCtlListed(const IcRecord* p) {
  if (p->op != icNopFamily) return isCompare(p->op);
  return p->opnd2 == icsDefLb || p->opnd2 == icsJmp || p->opnd2 == icsJcc || p->opnd2 == icsRet;
}
// A record whose result the dead-result pass may coalesce or remove.
inline bool isWriter(const IcRecord* p) { return (p->op >= icSetCc && p->opnd1 > 0) || (isCall(p) && p->opnd3 > 0); }
// The records that end a stretch of straight-line code.
inline bool isStop(const IcRecord* p) { return isJump(p) || isControl(p, icsRet); }

// Appends one item to a list of items of type T.
template <typename T>
inline void icListAppend(ByteBuf* list, const T& item) {
  ByteBuf_append(list, &item, static_cast<int64_t>(sizeof item));
}

inline bool callReads(IcRecord* p, int64_t code) {
  int64_t n = icCallArgCount(p);
  int64_t* args = icCallArgs(p);
  for (int64_t i = 0; i < n; i++) {
    if (args[i] == code) return true;
  }
  return false;
}

inline bool opFilled(int64_t code) { return code >= kFirstOperandCode && code < opCount(); }
inline bool opIsImm(int64_t code) { return opFilled(code) && opEntry(code)->kind == kindImm; }

// ---- optimize.cpp: the fixed-point driver, shared operations, flag-test fusion ----

// The first record from p on that is neither a Void nor a Nop; icEnd() if none.
inline IcRecord* icNextActive(IcRecord* p) {
  IcRecord* end = icEnd();
  while (p < end && isInactive(p)) p = icStep(p);
  return p < end ? p : end;
}
// Makes p a Nop that skips nothing, keeping its opnd3 and opnd4.
void icClear(IcRecord* p);
// True when code is an immediate of value v.
bool opIsConst(int64_t code, int64_t v);
// Fuses a SetCc tested against 0 into the comparison it reads and counts icNames
// afresh; returns the count.
int64_t icFuseCompares();

// Per code (int32_t), how many records of the walk name it: as an operand of an
// ordinary record, as the label of a jump, as a call's result, built-in or
// argument; a DefLb does not name its label. Counted by icFuseCompares, then
// kept up to date by every pass that changes a name, so the fold pass finds
// it without a walk. Given back when icOptimize ends.
extern ByteBuf icNames;
// Adds delta to the count of every name of record p (with its call group).
void icNamesAdd(const IcRecord* p, int32_t delta);
// One name of a record changed from code `from` to code `to`.
void icNamesMove(int64_t from, int64_t to);

// ---- fold.cpp: known values, constant folding and propagation ----

// Makes the table of what the fold passes know of each code from the kindImm
// entries of opTable.
void codeFactsBuild();
// Gives that table back.
void codeFactsRelease();
// The code of an immediate of value v, appending one to opTable if new.
int64_t internConst(int64_t v);
// True, with the value in *v, when code has a known value at the current record.
bool knownValue(int64_t code, int64_t* v);
// Makes p a Cpy of the constant v into its opnd1, which becomes known as v.
void makeConstCopy(IcRecord* p, int64_t v);
// Constant folding and propagation, identities, compile-time pure calls; lists
// ctlList and icWriters on its way. Returns the count.
int64_t icFoldPass();

// ---- jumps.cpp: labels and jumps ----

// One label of the current cycle.
struct IcLabel {
  int32_t def;    // the position of its DefLb in ctlList + 1; 0 when the label has none
  int32_t uses;   // jumps to it from code reachable from the entry
  int32_t chain;  // the last threading chain that passed its DefLb
  bool walked;    // icCountLabelUses has walked its code or queued it
};
static_assert(sizeof(IcLabel) == 16);

extern IcLabel* lblTable;      // one entry per operand code, made anew every cycle
extern int64_t lblTableCount;  // entries in lblTable

// What a ctlList entry stands for: the sub-op of a DefLb, jump or Ret, or these.
enum : uint8_t {
  ctlCut = icsNop,  // a record cut out since it was listed
  ctlCompare = 8,   // a comparison
  ctlEnd = 9,       // the end mark after the last record
};
// One DefLb, jump, Ret or comparison, with what the passes over labels and jumps
// read of it, so that they look at no other record.
struct CtlEntry {
  int32_t at;           // its record index
  int32_t code;         // the label of a DefLb or jump
  uint8_t kind;         // icsDefLb, icsJmp, icsJcc, icsRet, ctlCompare, ctlCut or ctlEnd
  bool gapInactive;     // every record of the walk between the entry before and this one is a Void or Nop
};
static_assert(sizeof(CtlEntry) == 12);
// The entries in the order of a walk of the IC, ending with ctlEnd: listed by
// the fold pass (by lblTableBuild without one) and given back by lblTableFree;
// it loses the records icSkipUnreachable covers.
extern ByteBuf ctlList;

// Starts ctlList for a walk of the IC.
void ctlListStart();
extern bool ctlGapActive;  // an active record of the walk since the last entry of ctlList
// Appends the entry of p, a record isCtlListed takes.
inline void ctlListAdd(const IcRecord* p) {
  bool control = p->op == icNopFamily;
  int32_t at = static_cast<int32_t>(p - icFirst());
  int32_t code = control ? static_cast<int32_t>(p->opnd3) : 0;
  uint8_t kind = control ? static_cast<uint8_t>(p->opnd2) : static_cast<uint8_t>(ctlCompare);
  icListAppend(&ctlList, CtlEntry{at, code, kind, !ctlGapActive});
  ctlGapActive = false;
}
// Lists p, the next record of the walk, as the walking pass leaves it.
inline void ctlListNote(const IcRecord* p) {
  if (isCtlListed(p)) {
    ctlListAdd(p);
  } else if (!isInactive(p)) {
    ctlGapActive = true;
  }
}
// Ends ctlList with its end mark.
void ctlListFinish();
// Makes lblTable, all use counts 0, from the ctlList of this cycle's fold pass
// or, without one, from a walk of the IC.
void lblTableBuild();
// Gives lblTable back.
void lblTableFree();
// Points each jump at the last label of its target, past unconditional jumps; returns the count.
int64_t icThreadJumps();
// Counts the jumps to each label from code reachable from the entry.
void icCountLabelUses();
// Turns the DefLb of every label without uses into a Nop; returns the count.
int64_t icDropDeadLabels();
// How many labels the last icDropDeadLabels dropped that some record names.
extern int64_t lblDropsNamed;
// Covers the records between a Jmp and the next DefLb with a Nop; returns the count.
int64_t icSkipUnreachable();
// Clears jumps to a label that follows them directly; returns the count.
int64_t icDropJumpToNext();

// ---- dead.cpp: liveness and dead results ----

// True when the value of code is certainly not read again from start on.
bool icIsDeadAfter(IcRecord* start, int64_t code);
// The dead-result pass indexes the IC for its liveness questions from this many records on:
// at once when its straight-line stretches are long (the sum of their squared lengths at
// least icDeadIndexMinStretch times the record count), else once its plain scans have
// looked at icDeadIndexScanBudget records per record.
extern int64_t icDeadIndexMinRecords;
extern int64_t icDeadIndexMinStretch;
extern int64_t icDeadIndexScanBudget;
// The writers (isWriter) in walk order, as int32_t record indexes, with the sum of
// the squared lengths of the stretches between stops: listed by the fold pass
// for icDropDeadResults, which gives the list back.
extern ByteBuf icWriters;
extern int64_t icWriterSquares;
// The ranges [from, to) of record indexes icSkipUnreachable covered this cycle,
// as int32_t pairs in walk order; given back by lblTableFree.
extern ByteBuf icCovered;
// The writers the last icDropDeadResults coalesced, as int32_t record indexes
// from the last to the first; given back when icOptimize ends.
extern ByteBuf icCoalesced;
// Set by the driver when the only change to the IC since the last
// icDropDeadResults is labels dropped, the cut entries of ctlList. What the
// pass does at a writer reads only the records from it to the next stop, and
// they have changed only where the pass itself changed them or a label was
// dropped; the last pass visited the writers from the last, so each saw the
// records after it as they are now. So the pass visits only the writers with a
// dropped label or a change of its own between them and the next stop, and
// those it coalesced last time that may change again.
extern bool icDeadResume;
// Whether the driver may set icDeadResume (tests turn it off to compare).
extern bool icDeadMayResume;
// Coalesces copies of results and removes results nobody reads; returns the count.
int64_t icDropDeadResults();
