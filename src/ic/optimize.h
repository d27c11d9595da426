// What the passes of the IC optimizer share: record shapes, the record of one
// optimization (IcOpt) that icOptimize makes and hands to every pass, and the
// passes themselves. Other modules see only icOptimize (ic.h).
//
// Every cycle runs the passes in their order over the whole IC, as if each
// walked every record. After the first cycles a pass visits only the records
// whose outcome may differ from its last visit: every change to a record is
// noted (icNoteChange), and the note marks, for each pass, what its next run
// must look at again. A record that is not marked would come out of the pass
// as it went in, so the records and the count are those of passes that walk
// everything, in time that follows the changes rather than the length of the
// IC times the cycles.
//
// Each pass says below what of the record it reads and what it changes; the
// lists one pass leaves for a later one are fields of the record, named there.
#pragma once
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>

#include "ic/ic.h"

constexpr int64_t kFirstOperandCode = 4;  // opTableBuild fills the entries from here on
constexpr int kOptMaxCycles = 10000;      // the fixed-point loop stops after this many cycles
constexpr int64_t kListCapacity = 2048;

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

// Appends one item to a list of items of type T, making the list when it has none.
template <typename T>
inline void listAppend(ByteBuf* list, const T& item) {
  if (!list->data) ByteBuf_init(list, kListCapacity);
  ByteBuf_append(list, &item, static_cast<int64_t>(sizeof item));
}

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

// How a pass runs: plain, walking the IC without an index (the first cycles,
// and every cycle of a text that settles soon); over every record, keeping
// the index up to date (the cycle that starts with a new index); or over the
// records the notes of the changes since its last run marked.
enum PassMode : uint8_t { passPlain, passAll, passMarked };

// ---- the plain passes' lists ----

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

// The plain passes over labels and jumps: the labels as this cycle found
// them, made by the threading pass, and the marks of their walks.
struct PlainLabels {
  int64_t codes;           // labels are codes below this
  int32_t* def;            // per label: the entry of its DefLb in the control list, -1 none
  uint8_t* used;           // a jump in code reachable from the entry names it
  uint8_t* walked;         // the walk of the use counts went through or queued its DefLb
  int32_t* memoPass;       // the threading pass whose chain last passed its DefLb
  int32_t* memoFinal;      // the label that chain ended on
  int32_t* mark;           // the chain that last passed its DefLb
  int32_t pass, chain;     // the last threading pass and chain
  bool defMade;            // def is made
  bool unique = true;      // no label has two DefLbs; else the passes stay plain
  ByteBuf list;            // int32_t: the labels or entries of the running walk or chain
  ByteBuf dropped;         // int32_t: labels the drop pass took the DefLbs of, gone from def by the next threading pass
};

// ---- the index ----

// A set of record positions that only loses members: sorted when made, with
// links that step over the members taken out. Index 0 and count + 1 are
// sentinels at positions -1 and INT32_MAX that are never taken out.
struct PosSet {
  int32_t* pos;
  int32_t* fwd;  // union-find: the first member left at or after an index
  int32_t* bwd;  // union-find: the last member left at or before an index
  int32_t count;
};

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

// The index of the IC, made once the fusion pass has run (optIndexBuild).
// Positions are record indexes into the IC.
struct OptIndex {
  int32_t records;
  int64_t codes;       // codes below this were in the operand table when it was made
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
  // Compares taken out while compareKillsDefer is on, taken out when it ends.
  bool compareDefer;
  ByteBuf comparesDeferred;  // int32_t records
};
struct NameExtra {
  int32_t rec;
  int32_t next;
  uint8_t flags;
};

// Mark bits of recMarks.
enum : uint8_t {
  kMarkOnWalk = 1,
  kMarkFold = 2,  // queued for the next fold pass
  kMarkDead = 4,  // queued for the next dead-result pass
  kMarkNext = 8,  // queued for the next jump-to-next pass
  kMarkSkip = 16, // queued for the next unreachable-code pass
  kMarkHeap = 64, // in the work heap of the running fold or dead-result pass
};

// ---- what each pass keeps between its runs ----

// The fold pass's tables (fold.cpp). What it knows of codes lives from
// codeFactsBuild to the end; the rest is the pass over the index's.
struct FoldTables {
  // Per code, what the fold passes know of it (CodeFacts): an immediate's
  // value and first code of that value, and the value a full pass gave it.
  // Grows with internConst.
  ByteBuf codeFacts;
  int64_t factCodes;       // entries in codeFacts
  uint32_t knownStamp;     // a CodeFacts' known value holds while its stamp is this
  ByteBuf constByValue;    // Pair: a value, and the first code that carries it + 1 (open addressing)
  int64_t constByValueUsed;
  // Per walk record, the value the pass left for the code the record sets,
  // when it left one (the effect of the record).
  int64_t* effectValue;
  uint8_t* effectKnown;
  // Per comparison (index in the index's compares): the cycle whose pass decided it, and how.
  int32_t* decidedCycle;
  uint8_t* decidedHolds;
  // The work the notes of changes (foldNoteChange) leave for the next run:
  // records to fold again, the old values of codes whose setter went away,
  // and barriers that went away.
  ByteBuf queue;           // int32_t records, each marked kMarkFold
  ByteBuf events;          // FoldEvent
  ByteBuf merges;          // int32_t records that were barriers
  int32_t current = -1;    // the record the running pass folds, whose changes it follows itself
  // The running pass over marked records' own work.
  ByteBuf heap;            // uint64_t keys: position << 34 | kind << 32 | event index
  ByteBuf running;         // FoldEvent of the running pass
  ByteBuf seenStamps;      // int32_t per code: the merge that saw it last
  int32_t mergeStamp;
};

// The tables of the passes over labels and jumps on the index (jumps.cpp),
// kept up to date by the notes of every change (jumpsNoteChange).
struct JumpTables {
  int64_t labelCodes;      // labels are codes below this
  int32_t* lblDef;         // per label: the index in the index's defLbs of its DefLb, 0 none
  int32_t* lblJumps;       // per label: the first jump (index in the index's jumps) that names it, 0 none
  int32_t* jumpNext;       // per jump: the next jump of its label's list, 0 none
  int32_t* jumpPrev;
  int32_t* jumpLabel;      // per jump: the label its list is of, 0 while off every list
  // blocks: 0 the entry (when no DefLb stands at record 0), else the index in defLbs
  int32_t entryBlock;
  int32_t* blockIn;        // forward edges from reached blocks
  uint8_t* blockReached;   // reached from the entry by forward edges
  int32_t* blockEnd;       // the first Jmp (to a label with a DefLb) or Ret, -1 none
  int32_t* labelUses;      // per label: jumps to it from the live parts of reached blocks
  int64_t backEdges;       // backward edges from reached blocks to blocks not reached so
  ByteBuf zeroLabels;      // int32_t: labels whose use count fell to 0, for the next drop pass
  uint8_t* zeroQueued;
  ByteBuf reachWork;       // int32_t: blocks whose count of forward edges crossed 0, while a note settles
  // threading
  int32_t* watchedIn;      // per label: the threading pass that last put up its watch entries
  int32_t* chainStamp;     // per label: the stamp of its watch entries that count
  int32_t* droppedIn;      // per label: the cycle whose drop pass took its DefLb, for the unreachable code
  uint8_t* threadQueued;
  ByteBuf threadLabels;    // int32_t: labels whose jumps the next threading pass looks at
  int32_t* watchHead;      // per record: the first watch entry on it, -1 none
  ByteBuf watches;         // WatchEntry
  int32_t* chainMark;      // per label: the last chain that passed its DefLb
  int32_t chainCount;
  int32_t* memoStamp;      // per DefLb: the threading pass that followed a chain through it
  int32_t* memoFinal;      // the label that chain ended on
  int32_t* memoStop;       // where it stopped
  int32_t threadStamp;
  int32_t threadCurrent = -1;  // the jump the running threading pass is at
  ByteBuf threadHeap;      // int32_t positions of jumps the running pass still looks at
  ByteBuf chainPath;       // int32_t: the DefLbs of the chain being followed, then for a closed chain its Jmps too
  // the unreachable-code and jump-to-next passes
  ByteBuf skipQueue;       // int32_t records marked kMarkSkip: Jmps, or dropped DefLbs after one
  ByteBuf nextQueue;       // int32_t records marked kMarkNext: jumps, or records after one that went inactive
  ByteBuf scratch;         // int32_t: the blocks the drop pass's walk of the whole graph has still to visit
};

struct NameNode;  // dead.cpp

// The dead-result pass's tables (dead.cpp).
struct DeadTables {
  // On the index, kept up to date by the notes of every change (deadNoteChange):
  ByteBuf waiters;         // Waiter: writers whose question ended at a stop
  int32_t* stopHeap;       // per stop (index in the index's stops): its heap of waiters, -1 none
  int32_t* version;        // per record: bumped at every look at the writer
  ByteBuf queue;           // int32_t records marked kMarkDead, for the next run
  int32_t current = -1;    // the writer the running pass is at, -1 when none runs
  ByteBuf heap;            // int32_t positions the running pass still looks at, largest first
  ByteBuf pairs;           // int32_t: the pairing of a heap's children, while a root goes
  // The plain pass's own, made anew for a pass that needs it: per walk record
  // the first Jmp, Jcc or Ret from it on, and the records that name each code
  // some record sets, as nodes linked per code in walk order.
  NameNode* nodes;
  int32_t* nodeStart;      // per record: its first node; its nodes end where the next record's start
  int32_t* nodeMoved;      // per record: the node it took over by coalescing in this pass, -1 none
  int32_t* nextStop;       // per walk record, and at the end of the IC
  int32_t* codeStamp;      // per code: the pass that found a record setting it, or last linked it
  int32_t* codeLast;       // per code: its node nearest after the records linked so far
  int32_t* codeFirst;      // per code: where its nodes start in codeSlots, which they end where the next code's start
  int32_t* codeSlots;      // the nodes of each code in the order of their records, killed ones too
  int64_t slots;           // room in codeSlots
  int32_t stamp;           // the last of codeStamp's stamps
  int64_t records, codes, nodeCount;  // room in the per-record, per-code and node arrays
  // Runs of inactive records, for the next active record after a writer: the
  // pass goes from the last writer to the first and makes inactive many of the
  // records after the one it is at. Per record, in the pass of skipStamp: from
  // it only inactive records stand before skipTo. The walk does not change
  // while a pass runs.
  int32_t* skipTo;
  int32_t* skipStamp;
  int32_t skipPass;
  int64_t skipRecords;
  int64_t stretch;         // the stretch the running pass is in
  int64_t ctl;             // an entry of the control list at or after the writers the running pass has still to visit
};

// ---- the record of one optimization ----

// Everything one icOptimize keeps, made by icOptBegin and given back by
// icOptEnd; each pass and helper takes it.
struct IcOpt {
  Unit* unit;           // the text: its IC is rewritten in place, its operand table grows
  IcTuning tuning;
  int cycle;            // the current cycle, from 1
  ByteBuf blocks;       // OptBlock: every array optTake gave, given back together
  PlainLists plain;     // the plain passes' lists, made by the first fold pass
  PlainLabels labels;   // the plain passes over labels and jumps
  OptIndex index;
  FoldTables fold;
  JumpTables jumps;
  DeadTables dead;
};

inline IcRecord* icFirst(const IcOpt* opt) { return icFirst(opt->unit); }
inline IcRecord* icEnd(const IcOpt* opt) { return icEnd(opt->unit); }
inline int64_t opCount(const IcOpt* opt) { return opCount(opt->unit); }
inline Operand* opEntry(const IcOpt* opt, int64_t code) { return opEntry(opt->unit, code); }
inline bool opFilled(const IcOpt* opt, int64_t code) { return code >= kFirstOperandCode && code < opCount(opt); }
inline bool opIsImm(const IcOpt* opt, int64_t code) { return opFilled(opt, code) && opEntry(opt, code)->kind == kindImm; }

// ---- optimize.cpp: the record, shared operations, flag-test fusion, the fixed-point driver ----

// Starts the record of an optimization of unit with the tables every cycle
// needs: what the fold pass knows of the codes, the plain label tables.
void icOptBegin(IcOpt* opt, Unit* unit, const IcTuning& tuning);
// Makes the index of the IC as it is now, with the tables of the passes over it.
void icOptIndexMake(IcOpt* opt);
// Gives back everything the record holds; the record is spent (icOptBegin starts it again).
void icOptEnd(IcOpt* opt);

// The first record from p on that is neither a Void nor a Nop; the end of the IC if none.
inline IcRecord* icNextActive(const IcOpt* opt, IcRecord* p) {
  IcRecord* end = icEnd(opt);
  while (p < end && isInactive(p)) p = icStep(p);
  return p < end ? p : end;
}
// Makes p a Nop that skips nothing, keeping its opnd3 and opnd4.
void icClear(IcRecord* p);
// True when code is an immediate of value v.
bool opIsConst(const IcOpt* opt, int64_t code, int64_t v);
// With keepVars a variable's value outlives the program, so its last store is
// read after Ret; temporaries and constants end with the program.
bool readAfterRet(const IcOpt* opt, int64_t code);
// True when the value of code is certainly not read again from start on: a
// plain scan, for the fusion pass, which runs before the index is made.
bool icIsDeadAfter(const IcOpt* opt, IcRecord* start, int64_t code);
// Fuses a SetCc tested against 0 into the comparison it reads; reads and
// changes only the IC. Returns the count.
int64_t icFuseCompares(IcOpt* opt);

// ---- plain.cpp: what the plain passes share ----

// Starts opt->plain for the first fold pass to fill, every record on the walk.
void plainListsStart(IcOpt* opt);
// Ends them, with every stretch of the dead-result pass marked.
void plainListsFinish(IcOpt* opt);
void plainListsRelease(IcOpt* opt);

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

// The index of the last entry of an int32_t list at or before position y
// (-1 none), and of the first at or after it (the list's length if none).
int64_t plainLastAtOrBefore(const ByteBuf* list, int64_t y);
int64_t plainFirstAtOrAfter(const ByteBuf* list, int64_t y);
// Marks a stretch of the fold (by the entry of its barrier) or of the dead
// results (by the entry of its stop) to be looked at again; plainNoteFold
// and plainNoteDead mark the stretches of record r.
inline void plainMarkFold(PlainLists* plain, int64_t barrier) {
  plain->foldMarks += !plain->segMarks.data[barrier];
  plain->segMarks.data[barrier] = 1;
}
inline void plainMarkDead(PlainLists* plain, int64_t stop) {
  plain->deadMarks += !plain->stretchMarks.data[stop];
  plain->stretchMarks.data[stop] = 1;
}
void plainNoteFold(PlainLists* plain, int64_t r);
// Marks the fold's stretch for barrier entry b, which went: the stretches
// on either side join, which changes nothing when nothing is known at the
// end of the part before.
void plainBarrierGone(PlainLists* plain, int64_t b);
void plainNoteDead(PlainLists* plain, int64_t r);
// Record r went inactive: a threading chain may now pass it when the last
// active record before it is a DefLb, and a jump may now stand right before
// its label when that record is a jump. entry as for plainActiveBefore.
void plainNoteInactive(IcOpt* opt, int64_t r, int64_t entry = -1);
// What stands before r on the walk, for the passes over labels and jumps and
// the dead results: the last active record before r when it stands after the
// last DefLb or jump before r (entry: the index in the control list of the
// first entry at or after r, -1 to look it up); null when no DefLb or jump
// stands before r, or with *far set when the search went too far to tell.
const IcRecord* plainActiveBefore(IcOpt* opt, int64_t r, int64_t entry, bool* far);
inline bool plainOnWalk(const PlainLists* plain, int64_t r) { return plain->onWalk.data[r] != 0; }
inline const int32_t* plainAt(const ByteBuf& list) { return reinterpret_cast<const int32_t*>(list.data); }
inline int64_t plainCount(const ByteBuf& list) { return list.len / 4; }
inline PlainCtl* plainCtl(const PlainLists* plain) { return reinterpret_cast<PlainCtl*>(plain->ctl.data); }
inline int64_t plainCtlCount(const PlainLists* plain) {
  return plain->ctl.len / static_cast<int64_t>(sizeof(PlainCtl));
}
// The kind a control entry takes for record p.
inline uint8_t ctlKindOf(const IcRecord* p) {
  if (isInactive(p)) return ctlGone;
  if (p->op != icNopFamily) return isCompare(p->op) ? uint8_t{ctlCompare} : uint8_t{ctlActive};
  return p->opnd2 == icsDefLb || isStop(p) ? static_cast<uint8_t>(p->opnd2) : uint8_t{ctlActive};
}
// The next entry on the walk after entry i (on the walk itself) when only
// inactive records stand between the two; -1 when an active one does; the
// count of entries when none follows.
int64_t plainCtlNext(IcOpt* opt, int64_t i);
// What the gaps tell of the last active record before entry e, which is on
// the walk: gapsRecord, with the record of the live entry it is in *record;
// gapsNone when no active record stands before; gapsBusy when it is one that
// no entry holds; gapsUnknown when a gap on the way is not known.
enum GapsAnswer : uint8_t { gapsNone, gapsRecord, gapsBusy, gapsUnknown };
GapsAnswer plainActiveByGaps(const IcOpt* opt, int64_t e, const IcRecord** record);
// A record in the gap of entry e (the count of entries: after the last) went
// inactive: what was known of an active record there is known no more.
inline void plainGapTouched(PlainLists* plain, int64_t e) {
  if (e < plainCtlCount(plain) && plainCtl(plain)[e].gap == gapBusy) plainCtl(plain)[e].gap = gapUnknown;
}

// ---- index.cpp: the index of the IC and the notes of changes ----

// The index of the first member at or after position y (count + 1 if none).
int32_t posSetFirst(PosSet* s, int64_t y);
// The index of the last member at or before position y (0 if none).
int32_t posSetLast(PosSet* s, int64_t y);
// The index of position y among the members made, live or not, or -1.
int32_t posSetIndex(const PosSet* s, int64_t y);
// Takes the member at index i out.
void posSetKillAt(PosSet* s, int32_t i);
inline bool posSetLive(const PosSet* s, int32_t i) { return s->fwd[i] == i; }

// A block of one icOptimize from the size-class allocator, listed in
// opt->blocks; optGiveAllBack gives them all back.
void* optTake(IcOpt* opt, int64_t bytes);
void optGiveAllBack(IcOpt* opt);
// Gives back one block optTake gave (null: nothing), before the rest.
void optGiveBack(IcOpt* opt, void* block);
// n entries of T from optTake, and the same filled with zeros.
template <typename T>
inline T* optTakeArray(IcOpt* opt, int64_t n) {
  return static_cast<T*>(optTake(opt, (n > 0 ? n : 1) * static_cast<int64_t>(sizeof(T))));
}
template <typename T>
inline T* optTakeZeroed(IcOpt* opt, int64_t n) {
  T* a = optTakeArray<T>(opt, n);
  memset(a, 0, static_cast<size_t>(n > 0 ? n : 1) * sizeof(T));
  return a;
}
// Makes opt->index from the IC as it is now.
void optIndexBuild(IcOpt* opt);
// Gives back what the index holds outside opt->blocks.
void optIndexRelease(IcOpt* opt);
// The shape of record r as the passes see it.
RecShape recShape(const IcOpt* opt, int32_t r);
// Notes that record r (with its call group) changed from `before`: brings the
// index up to date and tells each pass what its next run must look at again
// (foldNoteChange, jumpsNoteChange, deadNoteChange).
void icNoteChange(IcOpt* opt, int32_t r, const RecShape& before);
// Notes that the Nop at r now covers its opnd1 records: they leave the walk.
void icNoteCover(IcOpt* opt, int32_t r);
// Notes that the call at r was made at compile time: r is a Cpy now and r + 1
// a Nop covering the rest of the group.
void icNoteCallFolded(IcOpt* opt, int32_t r, const RecShape& before);
// Moves the entry of code from record `from` to record `to` before the
// change is noted: coalescing gives the writer at `to` the destination of
// the copy at `from`, and no record between them names it.
void nameMove(IcOpt* opt, int64_t code, int32_t from, int32_t to);
// Compares taken out while a pass runs stay members until it ends (the fold
// pass and the jump-to-next pass read the comparison before each record as it
// was when they started).
void compareKillsDefer(IcOpt* opt, bool defer);

// The first active walk record at or after walk record r (records if none).
int32_t actFirst(const IcOpt* opt, int32_t r);
// The last active walk record at or before walk record r (-1 if none).
int32_t actLast(const IcOpt* opt, int32_t r);
inline bool onWalk(const IcOpt* opt, int64_t r) {
  return r >= 0 && r < opt->index.records && (opt->index.recMarks[r] & kMarkOnWalk);
}
// True when code has a name list: some record sets it.
inline bool nameListed(const IcOpt* opt, int64_t code) {
  const OptIndex& x = opt->index;
  return code > 0 && code < x.codes && x.nameStart[code + 1] - x.nameStart[code] > 2;
}
// The first record at or after y that names code, with how in *flags; INT32_MAX if none.
int32_t nameFirstAtOrAfter(const IcOpt* opt, int64_t code, int64_t y, uint8_t* flags);
// The last record before y that sets code; -1 if none.
int32_t nameLastDefBefore(const IcOpt* opt, int64_t code, int64_t y);
// The last record before y that names code, other than a Void; -1 if none.
int32_t nameLastBefore(const IcOpt* opt, int64_t code, int64_t y);
// Calls f(opt, rec) for each record after y and before end that reads code,
// up to the first one after y that sets it, which ends the list (f is called
// for it when it also reads the code).
void nameUsesAfter(IcOpt* opt, int64_t code, int64_t y, int64_t end, void (*f)(IcOpt* opt, int32_t rec));

// ---- fold.cpp: known values, constant folding and propagation ----

// Makes opt->fold's table of the immediates of the operand table: their
// values and, per value, the first code that has it.
void codeFactsBuild(IcOpt* opt);
// Gives opt->fold back.
void codeFactsRelease(IcOpt* opt);
// The code of an immediate of value v, appending one to the operand table if new.
int64_t internConst(IcOpt* opt, int64_t v);
// Constant folding and propagation, identities, compile-time pure calls, in
// the IC and the operand table (new constants). Plain: the first run makes
// opt->plain's lists for the later passes; a later one folds the stretches
// marked in them and marks what its changes touch for the other plain
// passes. Over the index: reads and keeps opt->fold, takes the work the notes
// left in it, and notes its changes. Returns the count.
int64_t icFoldPass(IcOpt* opt, PassMode mode);
// The fold pass's part of a note: its work in opt->fold.
void foldNoteChange(IcOpt* opt, int32_t r, const RecShape& before, const RecShape& after);

// ---- jumps.cpp: labels and jumps ----

// Makes opt->labels' arrays for the plain passes over labels and jumps.
void plainJumpTablesBuild(IcOpt* opt);
// Gives them back: the passes over the index do not read them.
void plainJumpTablesRelease(IcOpt* opt);
// False when a label has two DefLbs: the passes then stay plain.
bool jumpTablesAllowSparse(IcOpt* opt);
// Makes opt->jumps from the index.
void jumpTablesBuild(IcOpt* opt);
void jumpTablesRelease(IcOpt* opt);
// The passes over labels and jumps change the IC. Plain, they read opt->plain's
// control list and keep its kinds, labels and gaps, mark the stretches their
// changes touch and say what they changed in its flags; they keep
// opt->labels. Over the index, they read and keep opt->jumps and note their
// changes.
//
// Points each jump at the last label of its target, past unconditional jumps;
// plain, takes the labels opt->labels.dropped says the last drop pass took.
// Returns the count.
int64_t icThreadJumps(IcOpt* opt, PassMode mode);
// Turns the DefLb of every label that no jump in reachable code names into a
// Nop; plain, lists them in opt->labels.dropped for the next threading pass;
// over the index, takes opt->jumps.zeroLabels, which the notes fill. Returns
// the count.
int64_t icDropDeadLabels(IcOpt* opt, PassMode mode);
// Covers the records between a Jmp and the next DefLb with a Nop; plain,
// takes them off opt->plain's walk; over the index, takes opt->jumps.skipQueue.
// Returns the count.
int64_t icSkipUnreachable(IcOpt* opt, PassMode mode);
// Clears jumps to a label that follows them directly; over the index, takes
// opt->jumps.nextQueue. Returns the count.
int64_t icDropJumpToNext(IcOpt* opt, PassMode mode);
// The passes' part of a note: their work in opt->jumps.
void jumpsNoteChange(IcOpt* opt, int32_t r, const RecShape& before, const RecShape& after);

// ---- dead.cpp: liveness and dead results ----

// Makes opt->dead's tables of the pass over the index.
void deadTablesBuild(IcOpt* opt);
// Gives opt->dead back.
void deadTablesRelease(IcOpt* opt);
// Gives back the plain pass's own tables: the pass over the index does not read them.
void deadPlainRelease(IcOpt* opt);
// Coalesces copies of results and removes results nobody reads, in the IC.
// Plain: the writers of the stretches opt->plain marks, from its writer
// list; it marks what its changes touch for the other plain passes. Over the
// index: takes opt->dead.queue, which the notes fill, and notes its changes.
// Returns the count.
int64_t icDropDeadResults(IcOpt* opt, PassMode mode);
// The pass's part of a note, its work in opt->dead; named lists the codes
// whose naming by r changed.
void deadNoteChange(IcOpt* opt, int32_t r, const RecShape& before, const RecShape& after, const int64_t* named,
                    int count);
