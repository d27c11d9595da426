// What the passes of the IC optimizer share: record shapes, known values, the
// index of the IC, and the passes themselves. Other modules see only
// icOptimize (ic.h).
//
// Every cycle runs the passes in their order over the whole IC, as if each
// walked every record. After the first cycles a pass visits only the records
// whose outcome may differ from its last visit: every change to a record is
// noted (icNoteChange), and the note marks, for each pass, what its next run
// must look at again. A record that is not marked would come out of the pass
// as it went in, so the records and the count are those of passes that walk
// everything, in time that follows the changes rather than the length of the
// IC times the cycles.
#pragma once
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>

#include "ic/ic.h"

constexpr int64_t kFirstOperandCode = 4;  // opTableBuild fills the entries from here on
constexpr int kOptMaxCycles = 10000;      // the fixed-point loop stops after this many cycles
constexpr int64_t kListCapacity = 2048;

// The unit the running icOptimize rewrites, which every pass reaches through
// these: its IC and its operand table.
extern Unit* optUnit;
inline IcRecord* icFirst() { return icFirst(optUnit); }
inline IcRecord* icEnd() { return icEnd(optUnit); }
inline int64_t opCount() { return opCount(optUnit); }
inline Operand* opEntry(int64_t code) { return opEntry(optUnit, code); }

// A binary heap of T in a ByteBuf, the first by `before` on top: the work
// lists of the passes over marked records.
template <typename T, typename Before = std::less<T>>
inline void heapPush(ByteBuf* heap, T item, Before before = {}) {
  if (!heap->data) ByteBuf_init(heap, kListCapacity);
  ByteBuf_append(heap, &item, sizeof item);
  T* h = reinterpret_cast<T*>(heap->data);
  for (int64_t i = heap->len / static_cast<int64_t>(sizeof(T)) - 1; i > 0 && before(h[i], h[(i - 1) / 2]); i = (i - 1) / 2)
    std::swap(h[i], h[(i - 1) / 2]);
}
template <typename T, typename Before = std::less<T>>
inline T heapPop(ByteBuf* heap, Before before = {}) {
  T* h = reinterpret_cast<T*>(heap->data);
  int64_t n = heap->len / static_cast<int64_t>(sizeof(T)) - 1;
  T top = h[0];
  h[0] = h[n];
  heap->len -= static_cast<int64_t>(sizeof(T));
  for (int64_t i = 0;;) {
    int64_t l = 2 * i + 1, m = i;
    if (l < n && before(h[l], h[m])) m = l;
    if (l + 1 < n && before(h[l + 1], h[m])) m = l + 1;
    if (m == i) break;
    std::swap(h[i], h[m]);
    i = m;
  }
  return top;
}
inline bool heapEmpty(const ByteBuf& heap) { return !heap.data || heap.len == 0; }

// ---- record shapes ----

inline bool isControl(const IcRecord* p, int64_t sub) { return p->op == icNopFamily && p->opnd2 == sub; }
inline bool isJump(const IcRecord* p) { return isControl(p, icsJmp) || isControl(p, icsJcc); }
inline bool isCall(const IcRecord* p) { return isControl(p, icsSysFn) || isControl(p, icsSysFnP); }
inline bool isCompare(int64_t op) { return op >= icCmpEq && op <= icCmpRnz; }
// Voids and Nops do nothing at run time, so the passes look past them.
inline bool isInactive(const IcRecord* p) { return p->op == icVoid || isControl(p, icsNop); }
// A record whose result the dead-result pass may coalesce or remove.
inline bool isWriter(const IcRecord* p) { return (p->op >= icSetCc && p->opnd1 > 0) || (isCall(p) && p->opnd3 > 0); }
// The records that end a stretch of straight-line code for the liveness scans.
inline bool isStop(const IcRecord* p) { return isJump(p) || isControl(p, icsRet); }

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

// ---- optimize.cpp: shared operations, flag-test fusion, the fixed-point driver ----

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
// With keepVars a variable's value outlives the program, so its last store is
// read after Ret; temporaries and constants end with the program.
bool readAfterRet(int64_t code);
// True when the value of code is certainly not read again from start on: a
// plain scan, for the fusion pass, which runs before the index is made.
bool icIsDeadAfter(IcRecord* start, int64_t code);
// Fuses a SetCc tested against 0 into the comparison it reads; returns the count.
int64_t icFuseCompares();
// How a pass runs: plain, walking the IC without an index (the first cycles,
// and every cycle of a text that settles soon); over every record, keeping
// the index up to date (the cycle that starts with a new index); or over the
// records the notes of the changes since its last run marked.
enum PassMode : uint8_t { passPlain, passAll, passMarked };

// ---- plain.cpp: what the plain passes share ----

// Lists of the records each plain pass looks at, in walk order, made by the
// fold pass of the first cycle: records only lose their kinds, so a list
// stays a superset, and the passes keep the control list's kinds and labels
// as they change them. The fold pass folds a stretch from a barrier (a label,
// Ent, Ret, M64Shr) to the next again only when it is marked: a record in it
// changed in a way that can change what folding it gives, a barrier of it
// went, or the comparison it starts with changed. The dead-result pass looks
// only at the writers of a marked stretch up to a Jmp, Jcc or Ret.
//
// Each control entry also keeps what is known of its gap, the records the
// walk visits between the entry before it on the walk and it: whether only
// inactive records stand there. The passes over labels and jumps step from
// entry to entry by it and read the IC only where it is not known.
enum : uint8_t {  // kinds of a control entry besides the sub-ops
  ctlGone = 0,     // the record went inactive
  ctlCompare = 8,
  ctlActive = 9,   // the record changed to an active one of no kind the list keeps
};
enum : uint8_t { gapUnknown = 0, gapQuiet = 1, gapBusy = 2 };
struct PlainCtl {
  int32_t at;     // the record
  int32_t label;  // of a DefLb, Jmp or Jcc
  uint8_t kind;   // icsDefLb, icsJmp, icsJcc, icsRet, ctlCompare, ctlGone or ctlActive
  uint8_t gap;    // gapQuiet: only inactive records in its gap; gapBusy: an active one
};
inline bool ctlListed(uint8_t kind) { return kind != ctlGone && kind != ctlActive; }
struct PlainLists {
  int64_t records;
  bool built;             // the lists are made
  ByteBuf barriers;       // int32_t: the fold's barriers, and record 0
  ByteBuf ctl;            // PlainCtl: DefLb, Jmp, Jcc, Ret and comparisons
  ByteBuf writers;        // int32_t: records isWriter takes
  ByteBuf stops;          // int32_t: Jmp, Jcc and Ret
  ByteBuf onWalk;         // per record: 1 while the walk visits it
  ByteBuf segMarks;       // per barrier: its stretch is to be folded again
  ByteBuf segCond;        // per barrier: the comparison outcome its part of a stretch leaves
  ByteBuf emptyEnd;       // per barrier: nothing is known at the end of its part
  ByteBuf stretchMarks;   // per stop, and one for the end: the stretch up to it is to be looked at again
  // What changed since a pass last ran, for the passes that find nothing to do without it.
  int64_t foldMarks;      // stretches of the fold marked
  int64_t deadMarks;      // stretches of the dead results marked
  bool jumpsChanged;      // a jump went, became a Jmp or took another label: the use counts
  bool coverChanged;      // a Jmp appeared or a DefLb went: the unreachable code
  bool chainsChanged;     // a record after a DefLb went inactive, a jump changed or a label went: the threading chains
  bool nextChanged;       // a record after a jump went inactive or a jump changed: the jumps to the next label
};
extern PlainLists plain;

// A position in one of the int32_t lists for a pass that goes in walk order.
struct PlainCursor {
  const int32_t* at;
  int64_t n;
  int64_t i;
};
inline PlainCursor plainCursor(const ByteBuf& list) {
  return PlainCursor{reinterpret_cast<const int32_t*>(list.data), list.len / 4, 0};
}
// The last entry at or before y (-1 none); y never goes down.
inline int64_t cursorLast(PlainCursor* c, int64_t y) {
  if (c->i < 0) c->i = 0;
  while (c->i < c->n && c->at[c->i] <= y) c->i++;
  return c->i - 1;
}
// The first entry at or after y (n none); y never goes down.
inline int64_t cursorFirst(PlainCursor* c, int64_t y) {
  while (c->i < c->n && c->at[c->i] < y) c->i++;
  return c->i;
}

// Starts the lists for the first fold pass to fill, every record on the walk.
void plainListsStart();
// Ends them, with every stretch of the dead-result pass marked.
void plainListsFinish();
void plainListsRelease();
// The index of the last entry of an int32_t list at or before position y
// (-1 none), and of the first at or after it (the list's length if none).
int64_t plainLastAtOrBefore(const ByteBuf* list, int64_t y);
int64_t plainFirstAtOrAfter(const ByteBuf* list, int64_t y);
// Marks a stretch of the fold (by the entry of its barrier) or of the dead
// results (by the entry of its stop) to be looked at again; plainNoteFold
// and plainNoteDead mark the stretches of record r.
inline void plainMarkFold(int64_t barrier) {
  plain.foldMarks += !plain.segMarks.data[barrier];
  plain.segMarks.data[barrier] = 1;
}
inline void plainMarkDead(int64_t stop) {
  plain.deadMarks += !plain.stretchMarks.data[stop];
  plain.stretchMarks.data[stop] = 1;
}
void plainNoteFold(int64_t r);
// Marks the fold's stretch for barrier entry b, which went: the stretches
// on either side join, which changes nothing when nothing is known at the
// end of the part before.
void plainBarrierGone(int64_t b);
void plainNoteDead(int64_t r);
// Record r went inactive: a threading chain may now pass it when the last
// active record before it is a DefLb, and a jump may now stand right before
// its label when that record is a jump. entry as for plainActiveBefore.
void plainNoteInactive(int64_t r, int64_t entry = -1);
// What stands before r on the walk, for the passes over labels and jumps and
// the dead results: the last active record before r when it stands after the
// last DefLb or jump before r (entry: the index in the control list of the
// first entry at or after r, -1 to look it up); null when no DefLb or jump
// stands before r, or with *far set when the search went too far to tell.
const IcRecord* plainActiveBefore(int64_t r, int64_t entry, bool* far);
inline bool plainOnWalk(int64_t r) { return plain.onWalk.data[r] != 0; }
inline const int32_t* plainAt(const ByteBuf& list) { return reinterpret_cast<const int32_t*>(list.data); }
inline int64_t plainCount(const ByteBuf& list) { return list.len / 4; }
inline PlainCtl* plainCtl() { return reinterpret_cast<PlainCtl*>(plain.ctl.data); }
inline int64_t plainCtlCount() { return plain.ctl.len / static_cast<int64_t>(sizeof(PlainCtl)); }
// The kind a control entry takes for record p.
inline uint8_t ctlKindOf(const IcRecord* p) {
  if (isInactive(p)) return ctlGone;
  if (p->op != icNopFamily) return isCompare(p->op) ? uint8_t{ctlCompare} : uint8_t{ctlActive};
  return p->opnd2 == icsDefLb || isStop(p) ? static_cast<uint8_t>(p->opnd2) : uint8_t{ctlActive};
}
// The next entry on the walk after entry i (on the walk itself) when only
// inactive records stand between the two; -1 when an active one does; the
// count of entries when none follows.
int64_t plainCtlNext(int64_t i);
// What the gaps tell of the last active record before entry e, which is on
// the walk: gapsRecord, with the record of the live entry it is in *record;
// gapsNone when no active record stands before; gapsBusy when it is one that
// no entry holds; gapsUnknown when a gap on the way is not known.
enum GapsAnswer : uint8_t { gapsNone, gapsRecord, gapsBusy, gapsUnknown };
GapsAnswer plainActiveByGaps(int64_t e, const IcRecord** record);
// A record in the gap of entry e (the count of entries: after the last) went
// inactive: what was known of an active record there is known no more.
inline void plainGapTouched(int64_t e) {
  if (e < plainCtlCount() && plainCtl()[e].gap == gapBusy) plainCtl()[e].gap = gapUnknown;
}

// ---- index.cpp: the index of the IC and the notes of changes ----

// A set of record positions that only loses members: sorted when made, with
// links that step over the members taken out. Index 0 and count + 1 are
// sentinels at positions -1 and INT32_MAX that are never taken out.
struct PosSet {
  int32_t* pos;
  int32_t* fwd;  // union-find: the first member left at or after an index
  int32_t* bwd;  // union-find: the last member left at or before an index
  int32_t count;
};
// The index of the first member at or after position y (count + 1 if none).
int32_t posSetFirst(PosSet* s, int64_t y);
// The index of the last member at or before position y (0 if none).
int32_t posSetLast(PosSet* s, int64_t y);
// The index of position y among the members made, live or not, or -1.
int32_t posSetIndex(const PosSet* s, int64_t y);
// Takes the member at index i out.
void posSetKillAt(PosSet* s, int32_t i);
inline bool posSetLive(const PosSet* s, int32_t i) { return s->fwd[i] == i; }

// What a note of a change compares: the parts of a record the passes read.
struct RecShape {
  int64_t op;      // op, or 100 + the sub-op for the Nop family
  int64_t label;   // the label of a DefLb, Jmp or Jcc; 0 otherwise
  int64_t dest;    // the code whose value the record sets (opnd1, a call's opnd3); 0 none
  int64_t reads[kIcMaxCallArgs];
  int32_t readCount;
  bool active;
  bool onWalk;
};
constexpr int64_t kShapeControl = 100;  // RecShape::op of the Nop family: 100 + sub-op
inline bool shapeIs(const RecShape& s, int64_t sub) { return s.onWalk && s.op == kShapeControl + sub; }
inline bool shapeJump(const RecShape& s) { return shapeIs(s, icsJmp) || shapeIs(s, icsJcc); }
inline bool shapeStop(const RecShape& s) { return shapeJump(s) || shapeIs(s, icsRet); }
inline bool shapeCompare(const RecShape& s) { return s.onWalk && isCompare(s.op); }
inline bool shapeReader(const RecShape& s) { return shapeIs(s, icsJcc) || (s.onWalk && s.op == icSetCc); }
// The records at which the fold pass forgets every value it knows.
inline bool shapeBarrier(const RecShape& s) {
  if (!s.onWalk) return false;
  if (s.op >= kShapeControl) return s.op == kShapeControl + icsDefLb || s.op == kShapeControl + icsEnt ||
                                    s.op == kShapeControl + icsRet;
  return s.op == 1 || s.op == 15 || s.op >= icM64Shr || s.op < 0;
}
inline bool shapeWriter(const RecShape& s) {
  if (!s.onWalk || s.dest <= 0) return false;
  return s.op >= kShapeControl ? shapeIs(s, icsSysFn) || shapeIs(s, icsSysFnP) : s.op >= icSetCc;
}

// Entry flags of a code's name list.
enum : uint8_t { nameReads = 1, nameDefines = 2 };

// The index of one icOptimize, made once the fusion pass has run and given
// back at the end. Positions are record indexes into the IC.
struct OptIndex {
  int32_t records;
  int64_t codes;       // codes below this were in the operand table when it was made
  int cycle;           // the current cycle, from 1
  // the walk: the records a walk with the skip rule visits, linked both ways
  int32_t* walkNext;   // the last walk record links to records
  int32_t* walkPrev;   // the first links to -1
  int32_t* actFwd;     // union-find over walk records: the first active record at or after
  int32_t* actBwd;     // union-find, offset by one: the last active record at or before
  uint8_t* recMarks;   // per record: kMark* bits
  // the kinds of record, as sets that only lose members
  PosSet stops;     // Jmp, Jcc, Ret
  PosSet defLbs;    // DefLb
  PosSet barriers;  // DefLb, Ent, Ret, M64Shr and the unused ops
  PosSet compares;  // op 8 to 14
  PosSet readers;   // Jcc, SetCc
  PosSet jumps;     // Jmp, Jcc
  // per code that some record sets (a written code): the entries of the
  // records that name it, in walk order, between a low and a high sentinel
  int32_t* nameStart;  // codes + 1 entries
  int32_t* entRec;
  uint8_t* entFlags;
  int32_t* entFwd;     // union-find: the next live entry
  int32_t* entBwdDef;  // union-find: the last live entry that sets the code
  int32_t* entBwdNamed; // union-find: the last live entry whose record is not a Void
  // names a record gained after the index was made (a constant that some
  // record also sets, put in as a known value): a handful at most
  ByteBuf extras;      // NameExtra
  int32_t* extraHead;  // per code: its first extra, -1 none; null until one is added
};
struct NameExtra {
  int32_t rec;
  int32_t next;
  uint8_t flags;
};
extern OptIndex opt;

// Mark bits of recMarks.
enum : uint8_t {
  kMarkOnWalk = 1,
  kMarkFold = 2,  // queued for the next fold pass
  kMarkDead = 4,  // queued for the next dead-result pass
  kMarkNext = 8,  // queued for the next jump-to-next pass
  kMarkSkip = 16, // queued for the next unreachable-code pass
};

// A block of one icOptimize from the size-class allocator; optIndexRelease gives them all back.
void* optTake(int64_t bytes);
// n entries of T from optTake, and the same filled with zeros.
template <typename T>
inline T* optTakeArray(int64_t n) {
  return static_cast<T*>(optTake((n > 0 ? n : 1) * static_cast<int64_t>(sizeof(T))));
}
template <typename T>
inline T* optTakeZeroed(int64_t n) {
  T* a = optTakeArray<T>(n);
  memset(a, 0, static_cast<size_t>(n > 0 ? n : 1) * sizeof(T));
  return a;
}
// Makes the index of the IC as it is now.
void optIndexBuild();
// Gives the index back.
void optIndexRelease();
// The shape of record r as the passes see it.
RecShape recShape(int32_t r);
// Notes that record r (with its call group) changed from `before`: brings the
// index up to date and tells each pass what its next run must look at again.
void icNoteChange(int32_t r, const RecShape& before);
// Notes that the Nop at r now covers its opnd1 records: they leave the walk.
void icNoteCover(int32_t r);
// Notes that the call at r was made at compile time: r is a Cpy now and r + 1
// a Nop covering the rest of the group.
void icNoteCallFolded(int32_t r, const RecShape& before);
// Moves the entry of code from record `from` to record `to` before the
// change is noted: coalescing gives the writer at `to` the destination of
// the copy at `from`, and no record between them names it.
void nameMove(int64_t code, int32_t from, int32_t to);
// Compares taken out while a pass runs stay members until it ends (the fold
// pass and the jump-to-next pass read the comparison before each record as it
// was when they started).
void compareKillsDefer(bool defer);

// The first active walk record at or after walk record r (records if none).
int32_t actFirst(int32_t r);
// The last active walk record at or before walk record r (-1 if none).
int32_t actLast(int32_t r);
inline bool onWalk(int64_t r) { return r >= 0 && r < opt.records && (opt.recMarks[r] & kMarkOnWalk); }
// True when code has a name list: some record sets it.
inline bool nameListed(int64_t code) {
  return code > 0 && code < opt.codes && opt.nameStart[code + 1] - opt.nameStart[code] > 2;
}
// The first record at or after y that names code, with how in *flags; INT32_MAX if none.
int32_t nameFirstAtOrAfter(int64_t code, int64_t y, uint8_t* flags);
// The last record before y that sets code; -1 if none.
int32_t nameLastDefBefore(int64_t code, int64_t y);
// The last record before y that names code, other than a Void; -1 if none.
int32_t nameLastBefore(int64_t code, int64_t y);
// Calls f(rec) for each record after y and before end that reads code, up to
// the first one after y that sets it, which ends the list (f is called for it
// when it also reads the code).
void nameUsesAfter(int64_t code, int64_t y, int64_t end, void (*f)(int32_t rec, void* ctx), void* ctx);

// ---- fold.cpp: known values, constant folding and propagation ----

// Makes the table of the immediates of the operand table: their values and, per value,
// the first code that has it.
void codeFactsBuild();
// Gives that table back with the fold pass's own tables.
void codeFactsRelease();
// The code of an immediate of value v, appending one to the operand table if new.
int64_t internConst(int64_t v);
// Constant folding and propagation, identities, compile-time pure calls;
// returns the count.
int64_t icFoldPass(PassMode mode);
// The fold pass's part of a note.
void foldNoteChange(int32_t r, const RecShape& before, const RecShape& after);

// ---- jumps.cpp: labels and jumps ----

// Makes the tables the plain passes over labels and jumps share.
void plainJumpTablesBuild();
// False when a label has two DefLbs: the passes then stay plain.
bool jumpTablesAllowSparse();
// Makes the tables of labels, jumps and reachable code from the index.
void jumpTablesBuild();
void jumpTablesRelease();
// Points each jump at the last label of its target, past unconditional jumps; returns the count.
int64_t icThreadJumps(PassMode mode);
// Turns the DefLb of every label that no jump in reachable code names into a Nop; returns the count.
int64_t icDropDeadLabels(PassMode mode);
// Covers the records between a Jmp and the next DefLb with a Nop; returns the count.
int64_t icSkipUnreachable(PassMode mode);
// Clears jumps to a label that follows them directly; returns the count.
int64_t icDropJumpToNext(PassMode mode);
// The passes' part of a note.
void jumpsNoteChange(int32_t r, const RecShape& before, const RecShape& after);

// ---- dead.cpp: liveness and dead results ----

// Makes the tables of the pass over the index (deadTablesBuild) or of the
// plain pass, and gives them back.
void deadTablesBuild();
void deadTablesRelease();
// Coalesces copies of results and removes results nobody reads; returns the count.
int64_t icDropDeadResults(PassMode mode);
// The pass's part of a note; named lists the codes whose naming by r changed.
void deadNoteChange(int32_t r, const RecShape& before, const RecShape& after, const int64_t* named, int count);
