// Liveness and dead results: copies of results are coalesced into their
// writers and results nobody reads are removed.
//
// Whether a value is read again is asked of the index: the first record from
// a place on that names the code, against the first Jmp, Jcc or Ret from
// there. A writer's outcome depends only on the records after it up to where
// its questions were answered, so a later pass looks at a writer again only
// when one of those changed: the next active record after it, a record that
// names its code, or the Jmp or Jcc where a question ended without finding a
// name. Writers whose question ended at a stop wait in that stop's heap, by
// the place of the next name; when the stop goes, the heap joins the next
// stop's and the writers whose name now comes first, or that now reach a Ret,
// are looked at again.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/base.h"
#include "ic/optimize.h"

// What the plain pass knows of the walk: per walk record the first Jmp, Jcc
// or Ret from it on, and the records that name each code some record sets, as
// nodes linked per code in walk order (a node whose record no longer names
// the code is stepped over). Made anew for every pass, in time linear in the IC.
struct NameNode {
  int32_t rec;
  int32_t code;  // -1 once the record no longer names it
  int32_t next;  // the next node of the code, -1 none
};
static NameNode* nodes;
static int32_t* nodeStart;  // per record: its first node; its nodes end where the next record's start
static int32_t* nodeMoved;  // per record: the node it took over by coalescing in this pass, -1 none
static int32_t* nextStop;   // per walk record, and at the end of the IC
static int32_t* codeStamp;  // per code: the pass that found a record setting it, or last linked it
static int32_t* codeLast;   // per code: its node nearest after the records linked so far
static int32_t* codeFirst;  // per code: where its nodes start in codeSlots, which they end where the next code's start
static int32_t* codeSlots;  // the nodes of each code in the order of their records, killed ones too
static int64_t plainSlots;
static int32_t plainStamp;
static int64_t plainRecords, plainCodes, plainNodes;
static ByteBuf plainWalk;  // int32_t: the walk's records in order
// Runs of inactive records, for the next active record after a writer: the
// pass goes from the last writer to the first and makes inactive many of the
// records after the one it is at. Per record, in the pass of skipStamp: from
// it only inactive records stand before skipTo. The walk does not change
// while a pass runs.
static int32_t* skipTo;
static int32_t* skipStamp;
static int32_t skipPass;
static int64_t skipRecords;

// ---- plain scans, for the fusion pass ----

bool icIsDeadAfter(IcRecord* start, int64_t code) {
  IcRecord* end = icEnd();
  for (IcRecord* p = start; p < end; p = icStep(p)) {
    if (p->op != icNopFamily) {
      if (p->opnd2 == code || p->opnd3 == code || p->opnd4 == code) return false;
      if (p->opnd1 == code) return true;
      continue;
    }
    switch (p->opnd2) {
      case icsJmp:
      case icsJcc: return false;
      case icsRet: return !readAfterRet(code);
      case icsSysFn:
      case icsSysFnP:
        if (callReads(p, code)) return false;
        if (p->opnd3 == code) return true;
        break;
      default: break;
    }
  }
  return false;
}

// ---- stops' heaps of waiting writers ----

// A writer waiting at a stop: its question found no name before the stop;
// key is where the next name stood.
struct Waiter {
  int32_t key;
  int32_t writer;
  int32_t version;
  int32_t child;
  int32_t sibling;
};
static ByteBuf waiters;    // Waiter
static int32_t* stopHeap;  // per stop (index in opt.stops): its heap, -1 none
static int32_t* version;   // per record: bumped at every look at the writer

static Waiter* waiterAt(int32_t i) { return reinterpret_cast<Waiter*>(waiters.data) + i; }

static int32_t meld(int32_t a, int32_t b) {
  if (a < 0) return b;
  if (b < 0) return a;
  if (waiterAt(b)->key < waiterAt(a)->key) std::swap(a, b);
  waiterAt(b)->sibling = waiterAt(a)->child;
  waiterAt(a)->child = b;
  return a;
}

static int32_t popRoot(int32_t root) {
  // Two-pass pairing of the children.
  static ByteBuf pairs;
  if (!pairs.data) ByteBuf_init(&pairs, kListCapacity);
  pairs.len = 0;
  for (int32_t c = waiterAt(root)->child; c >= 0;) {
    int32_t a = c, b = waiterAt(c)->sibling;
    int32_t next = b >= 0 ? waiterAt(b)->sibling : -1;
    waiterAt(a)->sibling = -1;
    if (b >= 0) waiterAt(b)->sibling = -1;
    int32_t m = meld(a, b);
    ByteBuf_append(&pairs, &m, sizeof m);
    c = next;
  }
  int32_t heap = -1;
  for (int64_t i = pairs.len / 4 - 1; i >= 0; i--) heap = meld(heap, reinterpret_cast<int32_t*>(pairs.data)[i]);
  return heap;
}

static void wait(int32_t stop, int32_t writer, int32_t key) {
  if (!waiters.data) ByteBuf_init(&waiters, kListCapacity);
  Waiter w{key, writer, version[writer], -1, -1};
  int32_t i = static_cast<int32_t>(waiters.len / static_cast<int64_t>(sizeof(Waiter)));
  ByteBuf_append(&waiters, &w, sizeof w);
  stopHeap[stop] = meld(stopHeap[stop], i);
}

// ---- the queue of writers to look at ----

static ByteBuf deadQueue;     // int32_t records marked kMarkDead, for the next pass
static int32_t deadCurrent = -1;  // the writer the running pass is at, -1 when none runs
static ByteBuf deadHeap;      // int32_t positions the running pass still looks at, largest first
constexpr uint8_t kMarkHeap = 64;

// Marks writer w to be looked at: in this pass when it stands before the
// writer the running pass is at, else in the next.
static void lookAgain(int32_t w) {
  if (w < 0 || !onWalk(w) || !isWriter(icFirst() + w)) return;
  if (deadCurrent >= 0 && w < deadCurrent) {
    if (opt.recMarks[w] & kMarkHeap) return;
    opt.recMarks[w] |= kMarkHeap;
    heapPush(&deadHeap, w, std::greater<int32_t>());
    return;
  }
  if (opt.recMarks[w] & kMarkDead) return;
  opt.recMarks[w] |= kMarkDead;
  if (!deadQueue.data) ByteBuf_init(&deadQueue, kListCapacity);
  ByteBuf_append(&deadQueue, &w, sizeof w);
}

// The writer whose next active record is walk record r, if any.
static int32_t writerBefore(int32_t r) {
  if (!onWalk(r) || opt.walkPrev[r] < 0) return -1;
  return actLast(opt.walkPrev[r]);
}

void deadTablesBuild() {
  stopHeap = static_cast<int32_t*>(optTake((opt.stops.count + 2) * 4));
  for (int32_t i = 0; i < opt.stops.count + 2; i++) stopHeap[i] = -1;
  version = static_cast<int32_t*>(optTake((opt.records + 1) * 4));
  memset(version, 0, static_cast<size_t>(opt.records + 1) * 4);
}

void deadTablesRelease() {
  ByteBuf_release(&plainWalk);
  plainSlots = 0;
  skipTo = skipStamp = nullptr;
  skipRecords = 0;
  plainRecords = plainCodes = plainNodes = 0;
  ByteBuf_release(&waiters);
  ByteBuf_release(&deadQueue);
  ByteBuf_release(&deadHeap);
  stopHeap = nullptr;
  version = nullptr;
}

// The stop at index i went: its waiters join the next stop's; those whose
// name now comes first, or all when the next stop ends the program, are looked at again.
static void stopGone(int32_t i) {
  int32_t next = posSetFirst(&opt.stops, opt.stops.pos[i] + 1);
  int32_t heap = meld(stopHeap[next], stopHeap[i]);
  stopHeap[i] = -1;
  int32_t at = opt.stops.pos[next];
  bool ends = at >= opt.records || isControl(icFirst() + at, icsRet);
  while (heap >= 0 && (ends || waiterAt(heap)->key < at)) {
    const Waiter* w = waiterAt(heap);
    if (w->version == version[w->writer]) lookAgain(w->writer);
    heap = popRoot(heap);
  }
  stopHeap[next] = at >= opt.records ? -1 : heap;
}

void deadNoteChange(int32_t r, const RecShape& before, const RecShape& after, const int64_t* named, int count) {
  if (!stopHeap) return;
  if (shapeWriter(after) && (before.op != after.op || before.dest != after.dest || before.readCount != after.readCount ||
                             memcmp(before.reads, after.reads, sizeof before.reads) != 0))
    lookAgain(r);
  // The writer whose next active record this is.
  if (after.onWalk) lookAgain(writerBefore(r));
  // The writers whose question about a code reached this record.
  for (int i = 0; i < count; i++) {
    int64_t code = named[i];
    int32_t e = nameLastBefore(code, r);
    if (e < 0) continue;
    const IcRecord* p = icFirst() + e;
    bool sets = isCall(p) ? p->opnd3 == code : p->op != icNopFamily && p->opnd1 == code;
    if (sets) {
      lookAgain(e);
    } else if (p->op == icCpy && p->opnd2 == code) {
      lookAgain(writerBefore(e));
    }
  }
  if (shapeStop(before) && !shapeStop(after)) {
    int32_t i = posSetIndex(&opt.stops, r);
    if (i > 0) stopGone(i);
  }
}

// ---- questions ----

// icIsDeadAfter(y, code) for a place y of the walk, asked for writer w: a
// question that ends at a Jmp or Jcc puts w in its heap.
static bool deadAfter(int32_t w, int64_t y, int64_t code) {
  uint8_t flags;
  int32_t name = nameFirstAtOrAfter(code, y, &flags);
  int32_t s = posSetFirst(&opt.stops, y);
  int32_t at = opt.stops.pos[s];
  if (name < at) return !(flags & nameReads);
  if (at >= opt.records) return false;
  if (isControl(icFirst() + at, icsRet)) return !readAfterRet(code);
  wait(s, w, name);
  return false;
}

// True when a Void of code lies between from and to: a temporary released
// there and taken again by the copy at `to` must not be written before that
// release. The records between a writer and its next active record are Voids
// and Nops, and only a Void names a code.
static bool voidBetween(int64_t from, int64_t to, int64_t code) {
  uint8_t flags;
  return nameFirstAtOrAfter(code, from, &flags) < to;
}

// The literal pass at writer p.
static int64_t visitWriter(int32_t r) {
  IcRecord* p = icFirst() + r;
  if (!isWriter(p)) return 0;
  version[r]++;
  int64_t count = 0;
  bool call = p->op == icNopFamily;
  int64_t* result = call ? &p->opnd3 : &p->opnd1;
  int32_t o = actFirst(opt.walkNext[r]);
  IcRecord* copy = icFirst() + o;
  if (o < opt.records && copy->op == icCpy && copy->opnd2 == *result && deadAfter(r, opt.walkNext[o], *result) &&
      !voidBetween(opt.walkNext[r], o, copy->opnd1)) {
    RecShape beforeP = recShape(r), beforeO = recShape(o);
    int64_t x = copy->opnd1;
    if (nameListed(x)) nameMove(x, o, r);
    *result = x;
    icClear(copy);
    icNoteChange(r, beforeP);
    icNoteChange(o, beforeO);
    count++;
  }
  if (!call && deadAfter(r, o, p->opnd1)) {
    RecShape before = recShape(r);
    icClear(p);
    icNoteChange(r, before);
    count++;
  } else if (isControl(p, icsSysFnP) && deadAfter(r, o, p->opnd3)) {
    RecShape before = recShape(r);
    p->opnd2 = icsNop;
    icNoteChange(r, before);
    count++;
  }
  return count;
}

// Visits the writers from the last to the first, so that a removed read makes
// the writer before it dead in the same pass. A SysFn is never removed. A copy
// is never coalesced into a writer that stands before a release of the copy's
// destination.
static int64_t deadIndexed(bool full) {
  ByteBuf queue = deadQueue;
  deadQueue = ByteBuf{};
  if (deadHeap.data) deadHeap.len = 0;
  const int32_t* q = reinterpret_cast<const int32_t*>(queue.data);
  for (int64_t i = 0, n = queue.data ? queue.len / 4 : 0; i < n; i++) {
    opt.recMarks[q[i]] &= static_cast<uint8_t>(~kMarkDead);
    if (!full && !(opt.recMarks[q[i]] & kMarkHeap)) {
      opt.recMarks[q[i]] |= kMarkHeap;
      heapPush(&deadHeap, q[i], std::greater<int32_t>());
    }
  }
  ByteBuf_release(&queue);
  int64_t count = 0;
  if (full) {
    // Every writer, from the last: the walk backwards.
    int32_t r = opt.walkPrev[opt.records];
    while (r >= 0) {
      deadCurrent = r;
      int32_t prev = opt.walkPrev[r];
      count += visitWriter(r);
      r = prev;
    }
    // Writers marked for this pass while it ran were visited by it.
    while (!heapEmpty(deadHeap)) opt.recMarks[heapPop<int32_t>(&deadHeap, std::greater<int32_t>())] &= static_cast<uint8_t>(~kMarkHeap);
  } else {
    while (!heapEmpty(deadHeap)) {
      int32_t r = heapPop<int32_t>(&deadHeap, std::greater<int32_t>());
      opt.recMarks[r] &= static_cast<uint8_t>(~kMarkHeap);
      if (!onWalk(r)) continue;
      deadCurrent = r;
      count += visitWriter(r);
    }
  }
  deadCurrent = -1;
  return count;
}

// ---- the plain pass ----

// The first active record at or after p, adding the records passed to *steps:
// a plain look at the first few, then the runs the pass found before, each
// record on the way made to point past the run.
static IcRecord* nextActivePlain(IcRecord* p, int64_t* steps) {
  constexpr int kPlainSteps = 16;
  IcRecord* first = icFirst();
  IcRecord* end = icEnd();
  IcRecord* q = p;
  for (int i = 0; i < kPlainSteps; i++, q = icStep(q)) {
    if (q >= end || !isInactive(q)) {
      *steps += q - p;
      return q < end ? q : end;
    }
  }
  if (!skipTo || skipRecords < end - first) {
    skipRecords = end - first;
    skipTo = static_cast<int32_t*>(optTake((skipRecords + 1) * 4));
    skipStamp = static_cast<int32_t*>(optTake((skipRecords + 1) * 4));
    memset(skipStamp, 0, static_cast<size_t>(skipRecords + 1) * 4);
  }
  IcRecord* a = q;
  while (a < end && isInactive(a)) {
    int64_t r = a - first;
    a = skipStamp[r] == skipPass ? first + skipTo[r] : icStep(a);
    (*steps)++;
  }
  if (a > end) a = end;
  int32_t to = static_cast<int32_t>(a - first);
  for (IcRecord* b = q; b < a;) {
    int64_t r = b - first;
    IcRecord* next = skipStamp[r] == skipPass ? first + skipTo[r] : icStep(b);
    skipStamp[r] = skipPass;
    skipTo[r] = to;
    b = next;
  }
  *steps += q - p;
  return a;
}

static int32_t nodeOf(int32_t r, int64_t code) {
  for (int32_t i = nodeStart[r]; i < nodeStart[r + 1]; i++) {
    if (nodes[i].code == code) return i;
  }
  int32_t m = nodeMoved[r];
  return m >= 0 && nodes[m].code == code && nodes[m].rec == r ? m : -1;
}

static void killNodes(int32_t r) {
  for (int32_t i = nodeStart[r]; i < nodeStart[r + 1]; i++) nodes[i].code = -1;
  int32_t m = nodeMoved[r];
  if (m >= 0 && nodes[m].rec == r) nodes[m].code = -1;
}

// The first node from node i on in its code's list that is not killed; the
// killed ones on the way are made to point at it, since a node stays killed.
static int32_t liveFrom(int32_t i) {
  int32_t j = i;
  while (j >= 0 && nodes[j].code < 0) j = nodes[j].next;
  while (i != j) {
    int32_t next = nodes[i].next;
    nodes[i].next = j;
    i = next;
  }
  return j;
}

// The first node of code that is not killed at a record at or after y, -1 none.
static int32_t liveAtOrAfter(int64_t code, int64_t y) {
  const int32_t* from = codeSlots + codeFirst[code];
  const int32_t* to = codeSlots + codeFirst[code + 1];
  const int32_t* at = std::lower_bound(from, to, y, [](int32_t node, int64_t pos) { return nodes[node].rec < pos; });
  return at < to ? liveFrom(*at) : -1;
}

// icIsDeadAfter(y, code), the question starting from node i of the code (at a
// record before y): a few steps along its list, then a search of its slots.
static bool plainDeadAfter(int32_t i, int64_t y, int64_t code) {
  constexpr int kListSteps = 8;
  i = i >= 0 ? liveFrom(i) : -1;
  for (int steps = 0; i >= 0 && nodes[i].rec < y; steps++) {
    if (steps == kListSteps) {
      i = liveAtOrAfter(code, y);
      break;
    }
    int32_t next = liveFrom(nodes[i].next);
    nodes[i].next = next;
    i = next;
  }
  int64_t name = i >= 0 ? nodes[i].rec : INT64_MAX;
  int64_t stop = nextStop[y];
  if (name < stop) {
    IcRecord* p = icFirst() + name;
    return p->op == icNopFamily ? !callReads(p, code) : !(p->opnd2 == code || p->opnd3 == code || p->opnd4 == code);
  }
  if (stop >= plainRecords) return false;
  return isControl(icFirst() + stop, icsRet) && !readAfterRet(code);
}

// Calls f(code) once for every code some record sets that record p names.
template <typename F>
static void namesOf(IcRecord* p, int64_t codes, int32_t setStamp, F&& f) {
  int64_t seen[kIcMaxCallArgs + 1];
  int k = 0;
  auto visit = [&](int64_t code) {
    if (code <= 0 || code >= codes || codeStamp[code] < setStamp) return;
    for (int i = 0; i < k; i++) {
      if (seen[i] == code) return;
    }
    seen[k++] = code;
    f(code);
  };
  if (p->op != icNopFamily) {
    for (int64_t code : {p->opnd1, p->opnd2, p->opnd3, p->opnd4}) visit(code);
  } else if (isCall(p)) {
    visit(p->opnd3);
    for (int64_t i = 0; i < icCallArgCount(p); i++) visit(icCallArgs(p)[i]);
  }
}

// The walk's records in order, for the pass to go through them backwards.
static void plainWalkMake() {
  if (!plainWalk.data) ByteBuf_init(&plainWalk, kListCapacity);
  plainWalk.len = 0;
  IcRecord* first = icFirst();
  for (IcRecord *p = first, *end = icEnd(); p < end; p = icStep(p)) {
    int32_t r = static_cast<int32_t>(p - first);
    ByteBuf_append(&plainWalk, &r, 4);
  }
}

// Makes the nodes and stops of the IC as it is (plainWalk holds its walk).
static void plainIndex() {
  int64_t n = icEnd() - icFirst();
  int64_t codes = opCount();
  if (n > plainRecords || codes > plainCodes) {
    plainRecords = n;
    plainCodes = codes;
    nodeStart = static_cast<int32_t*>(optTake((n + 2) * 4));
    nodeMoved = static_cast<int32_t*>(optTake((n + 2) * 4));
    nextStop = static_cast<int32_t*>(optTake((n + 2) * 4));
    codeStamp = static_cast<int32_t*>(optTake((codes + 1) * 4));
    codeLast = static_cast<int32_t*>(optTake((codes + 1) * 4));
    codeFirst = static_cast<int32_t*>(optTake((codes + 2) * 4));
    memset(codeStamp, 0, static_cast<size_t>(codes + 1) * 4);
    plainStamp = 0;
    nodes = nullptr;
    plainNodes = 0;
  }
  plainRecords = n;
  memset(nodeMoved, 0xFF, static_cast<size_t>(n + 1) * 4);
  IcRecord* first = icFirst();
  const int32_t* walk = reinterpret_cast<const int32_t*>(plainWalk.data);
  int64_t walked = plainWalk.len / 4;
  int32_t setStamp = ++plainStamp;
  for (int64_t k = 0; k < walked; k++) {
    const IcRecord* p = first + walk[k];
    int64_t dest = p->op != icNopFamily ? p->opnd1 : isCall(p) ? p->opnd3 : 0;
    if (dest > 0 && dest < codes) codeStamp[dest] = setStamp;
  }
  int64_t count = 0;
  for (int64_t k = 0; k < walked; k++) namesOf(first + walk[k], codes, setStamp, [&](int64_t) { count++; });
  if (count > plainNodes) {
    plainNodes = count;
    nodes = static_cast<NameNode*>(optTake(count * static_cast<int64_t>(sizeof(NameNode))));
  }
  int32_t at = 0;
  int32_t r = 0;
  for (int64_t k = 0; k < walked; k++) {
    for (; r <= walk[k]; r++) nodeStart[r] = at;
    namesOf(first + walk[k], codes, setStamp, [&](int64_t code) {
      nodes[at++] = NameNode{walk[k], static_cast<int32_t>(code), -1};
    });
  }
  for (; r <= n + 1; r++) nodeStart[r] = at;
  // The slots per code, in node order, which is the order of the records.
  if (at > plainSlots) {
    plainSlots = at;
    codeSlots = static_cast<int32_t*>(optTake(static_cast<int64_t>(at) * 4));
  }
  memset(codeFirst, 0, static_cast<size_t>(codes + 2) * 4);
  for (int32_t i = 0; i < at; i++) codeFirst[nodes[i].code + 1]++;
  for (int64_t c = 0; c <= codes; c++) codeFirst[c + 1] += codeFirst[c];
  for (int32_t i = 0; i < at; i++) codeSlots[codeFirst[nodes[i].code]++] = i;
  for (int64_t c = codes; c > 0; c--) codeFirst[c] = codeFirst[c - 1];
  codeFirst[0] = 0;
  // The links per code and the next stop, from the end back.
  int32_t linkStamp = ++plainStamp;
  for (int32_t i = at - 1; i >= 0; i--) {
    int32_t code = nodes[i].code;
    nodes[i].next = codeStamp[code] == linkStamp ? codeLast[code] : -1;
    codeStamp[code] = linkStamp;
    codeLast[code] = i;
  }
  int32_t stop = static_cast<int32_t>(n);
  nextStop[n] = stop;
  for (int64_t k = walked - 1; k >= 0; k--) {
    if (isStop(first + walk[k])) stop = walk[k];
    nextStop[walk[k]] = stop;
  }
}

// Whether record p still names code.
static bool stillNames(IcRecord* p, int64_t code) {
  if (p->op == icNopFamily) return isCall(p) && (p->opnd3 == code || callReads(p, code));
  return p->opnd1 == code || p->opnd2 == code || p->opnd3 == code || p->opnd4 == code;
}

// Whether writer p, just coalesced, may change when the pass next looks at
// it. It asked its questions with the copy it took in place of the next
// active record; next time that record is the one after, so only a copy of
// its new result there, or a Void of the result in between (which its
// removal question met), can give another answer.
static bool mayCoalesceAgain(IcRecord* p) {
  constexpr int kSteps = 64;  // a longer run counts as may: the stretch is only looked at once more
  int64_t result = p->op == icNopFamily ? p->opnd3 : p->opnd1;
  IcRecord* end = icEnd();
  IcRecord* o = icStep(p);
  for (int steps = 0; o < end && isInactive(o); o = icStep(o), steps++) {
    if (steps == kSteps || (o->op == icVoid && o->opnd1 == result)) return true;
  }
  return o < end && o->op == icCpy && o->opnd2 == result;
}

// The pass's own changes make it look at their stretch again next time (a
// coalesced writer may coalesce again). A dead result it removes is read
// nowhere, so folding finds the same; a coalesced writer folds the same
// unless it now copies its destination to itself, or copies a constant,
// whose value it now gives its new destination.
static int64_t deadStretch;  // the stretch the running plain pass is in
static int64_t deadCtl;      // an entry of the control list at or after the writers the pass has still to visit

// Notes that the pass made record r inactive, in its entry of the control
// list or the gap it is in; the entry comes down from the last one, as the
// writers do.
static void noteWentInactive(int32_t r) {
  PlainCtl* ctl = plainCtl();
  int64_t lo = deadCtl, step = 1;
  while (lo - step >= 0 && ctl[lo - step].at >= r) {
    lo -= step;
    step *= 2;
  }
  int64_t from = lo - step > 0 ? lo - step : 0;
  deadCtl = std::lower_bound(ctl + from, ctl + lo, r, [](const PlainCtl& e, int64_t y) { return e.at < y; }) - ctl;
  if (deadCtl < plainCtlCount() && ctl[deadCtl].at == r) {
    ctl[deadCtl].kind = ctlGone;  // a comparison
  } else {
    plainGapTouched(deadCtl);
  }
  plainNoteInactive(r, deadCtl);
}

static void plainNoteCoalesced(IcRecord* p, int32_t r) {
  if (mayCoalesceAgain(p)) plainMarkDead(deadStretch);
  if (p->op == icCpy && (p->opnd1 == p->opnd2 || opIsImm(p->opnd2))) plainNoteFold(r);
}

// Clears a dead ordinary writer; one that was a barrier of the fold (an
// M64Shr) joins two of its stretches.
static void plainRemove(IcRecord* p, int32_t r) {
  bool barrier = p->op == 1 || p->op == 15 || p->op >= icM64Shr;
  icClear(p);
  noteWentInactive(r);
  if (barrier) plainBarrierGone(plainLastAtOrBefore(&plain.barriers, r));
}

// A plain scan of icIsDeadAfter(start, code) that counts the records it looked at.
static bool scanDeadAfter(IcRecord* start, int64_t code, int64_t* steps) {
  IcRecord* end = icEnd();
  IcRecord* p = start;
  bool dead = false;
  for (; p < end; p = icStep(p)) {
    if (p->op != icNopFamily) {
      if (p->opnd2 == code || p->opnd3 == code || p->opnd4 == code) break;
      if (p->opnd1 == code) {
        dead = true;
        break;
      }
      continue;
    }
    if (p->opnd2 == icsJmp || p->opnd2 == icsJcc) break;
    if (p->opnd2 == icsRet) {
      dead = !readAfterRet(code);
      break;
    }
    if ((p->opnd2 == icsSysFn || p->opnd2 == icsSysFnP)) {
      if (callReads(p, code)) break;
      if (p->opnd3 == code) {
        dead = true;
        break;
      }
    }
  }
  *steps += p - start;
  return dead;
}

// True when a Void of the destination of the copy at o lies between step and
// o: a temporary released there and taken again by the copy must not be
// written before that release.
static bool releasedBefore(IcRecord* step, IcRecord* o) {
  for (IcRecord* q = step; q < o; q = icStep(q)) {
    if (q->op == icVoid && q->opnd1 == o->opnd1) return true;
  }
  return false;
}

// The plain pass at writer r: with the name lists (listed), whose nodes
// follow its changes, or with plain scans, whose records it counts in *steps.
static int64_t visitPlain(int32_t r, bool listed, int64_t* steps) {
  IcRecord* p = icFirst() + r;
  if (!isWriter(p)) return 0;
  int64_t count = 0;
  bool call = p->op == icNopFamily;
  int64_t* result = call ? &p->opnd3 : &p->opnd1;
  IcRecord* step = icStep(p);
  IcRecord* o = nextActivePlain(step, steps);
  int32_t ro = static_cast<int32_t>(o - icFirst());
  int32_t mine = listed ? nodeOf(r, *result) : -1;
  // icIsDeadAfter(from, code); node is the code's node at a record before from.
  auto deadAfter = [&](int32_t node, int64_t from, int64_t code) {
    return listed ? plainDeadAfter(node, from, code) : scanDeadAfter(icFirst() + from, code, steps);
  };
  if (o < icEnd() && o->op == icCpy && o->opnd2 == *result &&
      deadAfter(listed ? nodeOf(ro, *result) : -1, ro + 1, *result) && !releasedBefore(step, o)) {
    int64_t old = *result;
    int32_t moved = listed ? nodeOf(ro, o->opnd1) : -1;
    *result = o->opnd1;
    icClear(o);
    if (listed) {
      killNodes(ro);
      if (mine >= 0 && !stillNames(p, old)) nodes[mine].code = -1;
      if (moved >= 0) {
        nodes[moved].rec = r;
        nodes[moved].code = static_cast<int32_t>(*result);
        nodeMoved[r] = moved;
      }
      mine = moved;
    }
    plainNoteCoalesced(p, r);
    count++;
  }
  bool dead = false;
  if (!call) {
    dead = deadAfter(mine, ro, p->opnd1);
    if (dead) plainRemove(p, r);
  } else if (isControl(p, icsSysFnP)) {
    dead = deadAfter(mine, ro, p->opnd3);
    if (dead) {
      p->opnd2 = icsNop;
      noteWentInactive(r);
    }
  }
  if (dead) {
    if (listed) {
      killNodes(r);
      if (mine >= 0) nodes[mine].code = -1;
    }
    count++;
  }
  return count;
}


// Every writer, from the last to the first: plain scans, most of which end
// at once; once they have looked at kScanBudget records per record of the IC,
// the name lists answer the rest.
constexpr int64_t kScanBudget = 8;

// The index of the last writer at or before position y, looking down from
// index k: a search that grows its steps, so that the stretches of one pass
// cost the log of the distance between them.
static int64_t writerAtOrBefore(const int32_t* writers, int64_t k, int64_t y) {
  if (k < 0 || writers[k] <= y) return k;
  int64_t lo = k, step = 1;
  while (lo - step >= 0 && writers[lo - step] > y) {
    lo -= step;
    step *= 2;
  }
  int64_t from = lo - step > 0 ? lo - step : 0;
  return std::upper_bound(writers + from, writers + lo, y) - writers - 1;
}

static int64_t deadPlain() {
  if (plain.deadMarks == 0) return 0;
  plain.deadMarks = 0;
  skipPass++;
  const int32_t* stops = plainAt(plain.stops);
  const int32_t* writers = plainAt(plain.writers);
  uint8_t* marks = plain.stretchMarks.data;
  IcRecord* first = icFirst();
  int64_t count = 0;
  int64_t steps = 0;
  int64_t budget = kScanBudget * (icEnd() - first);
  bool listed = false;
  int64_t n = plainCount(plain.stops);
  int64_t k = plainCount(plain.writers) - 1;
  deadCtl = plainCtlCount();
  auto live = [&](int64_t i) { return plainOnWalk(stops[i]) && isStop(first + stops[i]); };
  // The marked stretches from the last: each runs up to a stop, or to the end
  // (mark n), and takes in the stops gone before it; its writers from the last.
  for (int64_t m = n; m >= 0; m--) {
    if (!marks[m]) continue;
    int64_t j = m;
    while (j < n && !live(j)) j++;
    int64_t i = m - 1;
    while (i >= 0 && !live(i)) i--;
    int64_t low = i >= 0 ? stops[i] : -1;
    for (int64_t b = i + 1; b <= j; b++) marks[b] = 0;
    deadStretch = j;
    if (j < n) k = writerAtOrBefore(writers, k, stops[j]);
    for (; k >= 0 && writers[k] > low; k--) {
      int32_t r = writers[k];
      if (!plainOnWalk(r)) continue;
      if (!listed && steps > budget) {
        plainWalkMake();
        plainIndex();
        listed = true;
      }
      count += visitPlain(r, listed, &steps);
    }
    m = i + 1;
  }
  return count;
}

int64_t icDropDeadResults(PassMode mode) { return mode == passPlain ? deadPlain() : deadIndexed(mode == passAll); }
