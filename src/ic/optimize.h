// What the passes of the IC optimizer share: record shapes, the record of one
// optimization (IcOpt) that icOptimize makes and passes to every pass, and the
// passes themselves. Other modules see only icOptimize (ic.h).
#pragma once
#include <cstdint>

#include "ic/ic.h"

constexpr int64_t kFirstOperandCode = 4;  // opTableBuild fills the entries from here on
constexpr int kOptMaxCycles = 10000;      // bound on the cycles of the fixed-point loop
constexpr int64_t kListCapacity = 2048;
constexpr int64_t kStackCapacity = 256;

// One label of the current cycle.
struct IcLabel {
  int32_t def;    // the position of its DefLb in ctlList + 1; 0 when the label has none
  int32_t uses;   // jumps to it from code reachable from the entry
  int32_t chain;  // the last threading chain that passed its DefLb
  bool walked;    // icCountLabelUses has walked its code or queued it
};
static_assert(sizeof(IcLabel) == 16);

// What the passes of one icOptimize share, made by icOptBegin and given back
// by icOptEnd. Each pass says which of it it needs and which it changes.
struct IcOpt {
  Unit* unit;        // the text: its IC is rewritten in place, its operand table grows
  IcTuning tuning;
  // Per code (int32_t), how many records of the walk name it: as an operand of
  // an ordinary record, as the label of a jump, as a call's result, built-in or
  // argument; a DefLb does not name its label. Counted by icFuseCompares, then
  // kept up to date by every pass that changes a name, so the fold pass finds
  // it without a walk.
  ByteBuf names;
  // The DefLbs, jumps, Rets and comparisons in walk order, ending with ctlEnd:
  // listed by the fold pass (by lblTableBuild without one) and given back by
  // lblTableFree; it loses the records icSkipUnreachable covers.
  ByteBuf ctlList;
  bool ctlGapActive;       // an active record of the walk since the last entry of ctlList
  IcLabel* lblTable;       // one entry per operand code, made anew every cycle
  int64_t lblTableCount;   // entries in lblTable
  int64_t lblDropsNamed;   // labels the last icDropDeadLabels dropped that some record names
  // The writers (isWriter) in walk order, as int32_t record indexes, with the
  // sum of the squared lengths of the stretches between stops: listed by the
  // fold pass for icDropDeadResults, which gives the list back.
  ByteBuf writers;
  int64_t writerSquares;
  // The ranges [from, to) of record indexes icSkipUnreachable covered this
  // cycle, as int32_t pairs in walk order; given back by lblTableFree.
  ByteBuf covered;
  // The writers the last icDropDeadResults coalesced, as int32_t record indexes
  // from the last to the first.
  ByteBuf coalesced;
  // Set by the driver when the only change to the IC since the last
  // icDropDeadResults is labels dropped, the cut entries of ctlList. What the
  // pass does at a writer reads only the records from it to the next stop, and
  // they have changed only where the pass itself changed them or a label was
  // dropped; the last pass visited the writers from the last, so each saw the
  // records after it as they are now. So the pass visits only the writers with a
  // dropped label or a change of its own between them and the next stop, and
  // those it coalesced last time that may change again.
  bool deadResume;
};

// Starts the record of an optimization of unit; icOptimize's first step.
void icOptBegin(IcOpt* o, Unit* unit, const IcTuning& tuning);
// Gives back what the record still holds.
void icOptEnd(IcOpt* o);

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

inline bool opFilled(const IcOpt* o, int64_t code) { return code >= kFirstOperandCode && code < opCount(o->unit); }
inline bool opIsImm(const IcOpt* o, int64_t code) { return opFilled(o, code) && opEntry(o->unit, code)->kind == kindImm; }

// ---- optimize.cpp: the fixed-point driver, shared operations, flag-test fusion ----

// The first record from p on that is neither a Void nor a Nop; the end of the IC if none.
inline IcRecord* icNextActive(const IcOpt* o, IcRecord* p) {
  IcRecord* end = icEnd(o->unit);
  while (p < end && isInactive(p)) p = icStep(p);
  return p < end ? p : end;
}
// Makes p a Nop that skips nothing, keeping its opnd3 and opnd4.
void icClear(IcRecord* p);
// True when code is an immediate of value v.
bool opIsConst(const IcOpt* o, int64_t code, int64_t v);
// Fuses a SetCc tested against 0 into the comparison it reads and counts
// o->names afresh; returns the count.
int64_t icFuseCompares(IcOpt* o);

// Adds delta to the name count of every name of record p (with its call group).
void icNamesAdd(IcOpt* o, const IcRecord* p, int32_t delta);
// One name of a record changed from code `from` to code `to`.
void icNamesMove(IcOpt* o, int64_t from, int64_t to);

// ---- fold.cpp: known values, constant folding and propagation ----

// Makes the fold pass's own table of what it knows of each code, for one
// icOptimize, from the kindImm entries of the operand table.
void codeFactsBuild(IcOpt* o);
// Gives that table back.
void codeFactsRelease();
// Needs o->names and the table of codeFactsBuild. Constant folding and propagation, identities, compile-time
// pure calls; lists o->ctlList and o->writers on its way. Returns the count.
int64_t icFoldPass(IcOpt* o);

// ---- jumps.cpp: labels and jumps ----

// What a ctlList entry stands for: the sub-op of a DefLb, jump or Ret, or these.
enum : uint8_t {
  ctlCut = icsNop,  // a record cut out since it was listed
  ctlCompare = 8,   // a comparison
  ctlEnd = 9,       // the end mark after the last record
};
// One DefLb, jump, Ret or comparison, with what the passes over labels and jumps
// read of it, so that they look at no other record: an entry of o->ctlList.
struct CtlEntry {
  int32_t at;           // its record index
  int32_t code;         // the label of a DefLb or jump
  uint8_t kind;         // icsDefLb, icsJmp, icsJcc, icsRet, ctlCompare, ctlCut or ctlEnd
  bool gapInactive;     // every record of the walk between the entry before and this one is a Void or Nop
};
static_assert(sizeof(CtlEntry) == 12);

// Starts o->ctlList for a walk of the IC.
void ctlListStart(IcOpt* o);
// Appends the entry of p, a record isCtlListed takes.
inline void ctlListAdd(IcOpt* o, const IcRecord* p) {
  bool control = p->op == icNopFamily;
  int32_t at = static_cast<int32_t>(p - icFirst(o->unit));
  int32_t code = control ? static_cast<int32_t>(p->opnd3) : 0;
  uint8_t kind = control ? static_cast<uint8_t>(p->opnd2) : static_cast<uint8_t>(ctlCompare);
  icListAppend(&o->ctlList, CtlEntry{at, code, kind, !o->ctlGapActive});
  o->ctlGapActive = false;
}
// Lists p, the next record of the walk, as the walking pass leaves it.
inline void ctlListNote(IcOpt* o, const IcRecord* p) {
  if (isCtlListed(p)) {
    ctlListAdd(o, p);
  } else if (!isInactive(p)) {
    o->ctlGapActive = true;
  }
}
// Ends o->ctlList with its end mark.
void ctlListFinish(IcOpt* o);
// Makes o->lblTable, all use counts 0, from the ctlList of this cycle's fold
// pass or, without one, from a walk of the IC.
void lblTableBuild(IcOpt* o);
// Gives o->lblTable, o->ctlList and o->covered back.
void lblTableFree(IcOpt* o);
// Needs o->lblTable. Points each jump at the last label of its target, past
// unconditional jumps; returns the count.
int64_t icThreadJumps(IcOpt* o);
// Needs o->lblTable. Counts the jumps to each label from code reachable from the entry.
void icCountLabelUses(IcOpt* o);
// Needs the use counts of this cycle. Turns the DefLb of every label without
// uses into a Nop, counting those some record names in o->lblDropsNamed;
// returns the count.
int64_t icDropDeadLabels(IcOpt* o);
// Covers the records between a Jmp and the next DefLb with a Nop, listing them
// in o->covered; returns the count.
int64_t icSkipUnreachable(IcOpt* o);
// Clears jumps to a label that follows them directly; returns the count.
int64_t icDropJumpToNext(IcOpt* o);

// ---- dead.cpp: liveness and dead results ----

// True when the value of code is certainly not read again from start on.
bool icIsDeadAfter(IcOpt* o, IcRecord* start, int64_t code);
// Needs o->writers (listed when missing), o->covered, o->ctlList and, with
// o->deadResume, o->coalesced. Coalesces copies of results and removes results
// nobody reads; lists o->coalesced afresh. Returns the count.
int64_t icDropDeadResults(IcOpt* o);
