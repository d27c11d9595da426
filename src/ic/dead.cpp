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

// ---- plain scans, for the fusion pass ----

bool icIsDeadAfter(const IcOpt* opt, IcRecord* start, int64_t code) {
  IcRecord* end = icEnd(opt);
  for (IcRecord* p = start; p < end; p = icStep(p)) {
    if (p->op != icNopFamily) {
      if (p->opnd2 == code || p->opnd3 == code || p->opnd4 == code) return false;
      if (p->opnd1 == code) return true;
      continue;
    }
    switch (p->opnd2) {
      case icsJmp:
      case icsJcc: return false;
      case icsRet: return !readAfterRet(opt, code);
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

static Waiter* waiterAt(IcOpt* opt, int32_t i) { return reinterpret_cast<Waiter*>(opt->dead.waiters.data) + i; }

static int32_t meld(IcOpt* opt, int32_t a, int32_t b) {
  if (a < 0) return b;
  if (b < 0) return a;
  if (waiterAt(opt, b)->key < waiterAt(opt, a)->key) std::swap(a, b);
  waiterAt(opt, b)->sibling = waiterAt(opt, a)->child;
  waiterAt(opt, a)->child = b;
  return a;
}

static int32_t popRoot(IcOpt* opt, int32_t root) {
  // Two-pass pairing of the children.
  ByteBuf& pairs = opt->dead.pairs;
  if (!pairs.data) ByteBuf_init(&pairs, kListCapacity);
  pairs.len = 0;
  for (int32_t c = waiterAt(opt, root)->child; c >= 0;) {
    int32_t a = c, b = waiterAt(opt, c)->sibling;
    int32_t next = b >= 0 ? waiterAt(opt, b)->sibling : -1;
    waiterAt(opt, a)->sibling = -1;
    if (b >= 0) waiterAt(opt, b)->sibling = -1;
    int32_t m = meld(opt, a, b);
    ByteBuf_append(&pairs, &m, sizeof m);
    c = next;
  }
  int32_t heap = -1;
  for (int64_t i = pairs.len / 4 - 1; i >= 0; i--) heap = meld(opt, heap, reinterpret_cast<int32_t*>(pairs.data)[i]);
  return heap;
}

static void wait(IcOpt* opt, int32_t stop, int32_t writer, int32_t key) {
  DeadTables& dt = opt->dead;
  if (!dt.waiters.data) ByteBuf_init(&dt.waiters, kListCapacity);
  Waiter w{key, writer, dt.version[writer], -1, -1};
  int32_t i = static_cast<int32_t>(dt.waiters.len / static_cast<int64_t>(sizeof(Waiter)));
  ByteBuf_append(&dt.waiters, &w, sizeof w);
  dt.stopHeap[stop] = meld(opt, dt.stopHeap[stop], i);
}

// ---- the queue of writers to look at ----

// Marks writer w to be looked at: in this pass when it stands before the
// writer the running pass is at, else in the next.
static void lookAgain(IcOpt* opt, int32_t w) {
  OptIndex& ix = opt->index;
  DeadTables& dt = opt->dead;
  if (w < 0 || !onWalk(opt, w) || !isWriter(icFirst(opt) + w)) return;
  if (dt.current >= 0 && w < dt.current) {
    if (ix.recMarks[w] & kMarkHeap) return;
    ix.recMarks[w] |= kMarkHeap;
    heapPush(&dt.heap, w, std::greater<int32_t>());
    return;
  }
  if (ix.recMarks[w] & kMarkDead) return;
  ix.recMarks[w] |= kMarkDead;
  if (!dt.queue.data) ByteBuf_init(&dt.queue, kListCapacity);
  ByteBuf_append(&dt.queue, &w, sizeof w);
}

// The writer whose next active record is walk record r, if any.
static int32_t writerBefore(IcOpt* opt, int32_t r) {
  OptIndex& ix = opt->index;
  if (!onWalk(opt, r) || ix.walkPrev[r] < 0) return -1;
  return actLast(opt, ix.walkPrev[r]);
}

void deadTablesBuild(IcOpt* opt) {
  OptIndex& ix = opt->index;
  DeadTables& dt = opt->dead;
  dt.stopHeap = static_cast<int32_t*>(optTake(opt, (ix.stops.count + 2) * 4));
  for (int32_t i = 0; i < ix.stops.count + 2; i++) dt.stopHeap[i] = -1;
  dt.version = static_cast<int32_t*>(optTake(opt, (ix.records + 1) * 4));
  memset(dt.version, 0, static_cast<size_t>(ix.records + 1) * 4);
}

void deadTablesRelease(IcOpt* opt) {
  DeadTables& dt = opt->dead;
  for (ByteBuf* list : {&dt.waiters, &dt.queue, &dt.heap, &dt.pairs}) ByteBuf_release(list);
}

// The stop at index i went: its waiters join the next stop's; those whose
// name now comes first, or all when the next stop ends the program, are looked at again.
static void stopGone(IcOpt* opt, int32_t i) {
  OptIndex& ix = opt->index;
  DeadTables& dt = opt->dead;
  int32_t next = posSetFirst(&ix.stops, ix.stops.pos[i] + 1);
  int32_t heap = meld(opt, dt.stopHeap[next], dt.stopHeap[i]);
  dt.stopHeap[i] = -1;
  int32_t at = ix.stops.pos[next];
  bool ends = at >= ix.records || isControl(icFirst(opt) + at, icsRet);
  while (heap >= 0 && (ends || waiterAt(opt, heap)->key < at)) {
    const Waiter* w = waiterAt(opt, heap);
    if (w->version == dt.version[w->writer]) lookAgain(opt, w->writer);
    heap = popRoot(opt, heap);
  }
  dt.stopHeap[next] = at >= ix.records ? -1 : heap;
}

void deadNoteChange(IcOpt* opt, int32_t r, const RecShape& before, const RecShape& after, const int64_t* named, int count) {
  OptIndex& ix = opt->index;
  DeadTables& dt = opt->dead;
  if (!dt.stopHeap) return;
  if (shapeWriter(after) && (before.op != after.op || before.dest != after.dest || before.readCount != after.readCount ||
                             memcmp(before.reads, after.reads, sizeof before.reads) != 0))
    lookAgain(opt, r);
  // The writer whose next active record this is.
  if (after.onWalk) lookAgain(opt, writerBefore(opt, r));
  // The writers whose question about a code reached this record.
  for (int i = 0; i < count; i++) {
    int64_t code = named[i];
    int32_t e = nameLastBefore(opt, code, r);
    if (e < 0) continue;
    const IcRecord* p = icFirst(opt) + e;
    bool sets = isCall(p) ? p->opnd3 == code : p->op != icNopFamily && p->opnd1 == code;
    if (sets) {
      lookAgain(opt, e);
    } else if (p->op == icCpy && p->opnd2 == code) {
      lookAgain(opt, writerBefore(opt, e));
    }
  }
  if (shapeStop(before) && !shapeStop(after)) {
    int32_t i = posSetIndex(&ix.stops, r);
    if (i > 0) stopGone(opt, i);
  }
}

// ---- questions ----

// icIsDeadAfter(opt, y, code) for a place y of the walk, asked for writer w: a
// question that ends at a Jmp or Jcc puts w in its heap.
static bool deadAfter(IcOpt* opt, int32_t w, int64_t y, int64_t code) {
  OptIndex& ix = opt->index;
  uint8_t flags;
  int32_t name = nameFirstAtOrAfter(opt, code, y, &flags);
  int32_t s = posSetFirst(&ix.stops, y);
  int32_t at = ix.stops.pos[s];
  if (name < at) return !(flags & nameReads);
  if (at >= ix.records) return false;
  if (isControl(icFirst(opt) + at, icsRet)) return !readAfterRet(opt, code);
  wait(opt, s, w, name);
  return false;
}

// True when a Void of code lies between from and to: a temporary released
// there and taken again by the copy at `to` must not be written before that
// release. The records between a writer and its next active record are Voids
// and Nops, and only a Void names a code.
static bool voidBetween(IcOpt* opt, int64_t from, int64_t to, int64_t code) {
  uint8_t flags;
  return nameFirstAtOrAfter(opt, code, from, &flags) < to;
}

// The literal pass at writer p.
static int64_t visitWriter(IcOpt* opt, int32_t r) {
  OptIndex& ix = opt->index;
  DeadTables& dt = opt->dead;
  IcRecord* p = icFirst(opt) + r;
  if (!isWriter(p)) return 0;
  dt.version[r]++;
  int64_t count = 0;
  bool call = p->op == icNopFamily;
  int64_t* result = call ? &p->opnd3 : &p->opnd1;
  int32_t o = actFirst(opt, ix.walkNext[r]);
  IcRecord* copy = icFirst(opt) + o;
  if (o < ix.records && copy->op == icCpy && copy->opnd2 == *result && deadAfter(opt, r, ix.walkNext[o], *result) &&
      !voidBetween(opt, ix.walkNext[r], o, copy->opnd1)) {
    RecShape beforeP = recShape(opt, r), beforeO = recShape(opt, o);
    int64_t x = copy->opnd1;
    if (nameListed(opt, x)) nameMove(opt, x, o, r);
    *result = x;
    icClear(copy);
    icNoteChange(opt, r, beforeP);
    icNoteChange(opt, o, beforeO);
    count++;
  }
  if (!call && deadAfter(opt, r, o, p->opnd1)) {
    RecShape before = recShape(opt, r);
    icClear(p);
    icNoteChange(opt, r, before);
    count++;
  } else if (isControl(p, icsSysFnP) && deadAfter(opt, r, o, p->opnd3)) {
    RecShape before = recShape(opt, r);
    p->opnd2 = icsNop;
    icNoteChange(opt, r, before);
    count++;
  }
  return count;
}

// Visits the writers from the last to the first, so that a removed read makes
// the writer before it dead in the same pass. A SysFn is never removed. A copy
// is never coalesced into a writer that stands before a release of the copy's
// destination.
static int64_t deadIndexed(IcOpt* opt, bool full) {
  OptIndex& ix = opt->index;
  DeadTables& dt = opt->dead;
  ByteBuf queue = dt.queue;
  dt.queue = ByteBuf{};
  if (dt.heap.data) dt.heap.len = 0;
  const int32_t* q = reinterpret_cast<const int32_t*>(queue.data);
  for (int64_t i = 0, n = queue.data ? queue.len / 4 : 0; i < n; i++) {
    ix.recMarks[q[i]] &= static_cast<uint8_t>(~kMarkDead);
    if (!full && !(ix.recMarks[q[i]] & kMarkHeap)) {
      ix.recMarks[q[i]] |= kMarkHeap;
      heapPush(&dt.heap, q[i], std::greater<int32_t>());
    }
  }
  ByteBuf_release(&queue);
  int64_t count = 0;
  if (full) {
    // Every writer, from the last: the walk backwards.
    int32_t r = ix.walkPrev[ix.records];
    while (r >= 0) {
      dt.current = r;
      int32_t prev = ix.walkPrev[r];
      count += visitWriter(opt, r);
      r = prev;
    }
    // Writers marked for this pass while it ran were visited by it.
    while (!heapEmpty(dt.heap)) ix.recMarks[heapPop<int32_t>(&dt.heap, std::greater<int32_t>())] &= static_cast<uint8_t>(~kMarkHeap);
  } else {
    while (!heapEmpty(dt.heap)) {
      int32_t r = heapPop<int32_t>(&dt.heap, std::greater<int32_t>());
      ix.recMarks[r] &= static_cast<uint8_t>(~kMarkHeap);
      if (!onWalk(opt, r)) continue;
      dt.current = r;
      count += visitWriter(opt, r);
    }
  }
  dt.current = -1;
  return count;
}

// ---- the plain pass ----

// The first active record at or after p, adding the records passed to *steps:
// a plain look at the first few, then the runs the pass found before, each
// record on the way made to point past the run.
static IcRecord* nextActivePlain(IcOpt* opt, IcRecord* p, int64_t* steps) {
  DeadTables& dt = opt->dead;
  constexpr int kPlainSteps = 16;
  IcRecord* first = icFirst(opt);
  IcRecord* end = icEnd(opt);
  IcRecord* q = p;
  for (int i = 0; i < kPlainSteps; i++, q = icStep(q)) {
    if (q >= end || !isInactive(q)) {
      *steps += q - p;
      return q < end ? q : end;
    }
  }
  if (!dt.skipTo || dt.skipRecords < end - first) {
    dt.skipRecords = end - first;
    dt.skipTo = static_cast<int32_t*>(optTake(opt, (dt.skipRecords + 1) * 4));
    dt.skipStamp = static_cast<int32_t*>(optTake(opt, (dt.skipRecords + 1) * 4));
    memset(dt.skipStamp, 0, static_cast<size_t>(dt.skipRecords + 1) * 4);
  }
  IcRecord* a = q;
  while (a < end && isInactive(a)) {
    int64_t r = a - first;
    a = dt.skipStamp[r] == dt.skipPass ? first + dt.skipTo[r] : icStep(a);
    (*steps)++;
  }
  if (a > end) a = end;
  int32_t to = static_cast<int32_t>(a - first);
  for (IcRecord* b = q; b < a;) {
    int64_t r = b - first;
    IcRecord* next = dt.skipStamp[r] == dt.skipPass ? first + dt.skipTo[r] : icStep(b);
    dt.skipStamp[r] = dt.skipPass;
    dt.skipTo[r] = to;
    b = next;
  }
  *steps += q - p;
  return a;
}

static int32_t nodeOf(IcOpt* opt, int32_t r, int64_t code) {
  DeadTables& dt = opt->dead;
  for (int32_t i = dt.nodeStart[r]; i < dt.nodeStart[r + 1]; i++) {
    if (dt.nodes[i].code == code) return i;
  }
  int32_t m = dt.nodeMoved[r];
  return m >= 0 && dt.nodes[m].code == code && dt.nodes[m].rec == r ? m : -1;
}

static void killNodes(IcOpt* opt, int32_t r) {
  DeadTables& dt = opt->dead;
  for (int32_t i = dt.nodeStart[r]; i < dt.nodeStart[r + 1]; i++) dt.nodes[i].code = -1;
  int32_t m = dt.nodeMoved[r];
  if (m >= 0 && dt.nodes[m].rec == r) dt.nodes[m].code = -1;
}

// The first node from node i on in its code's list that is not killed; the
// killed ones on the way are made to point at it, since a node stays killed.
static int32_t liveFrom(IcOpt* opt, int32_t i) {
  DeadTables& dt = opt->dead;
  int32_t j = i;
  while (j >= 0 && dt.nodes[j].code < 0) j = dt.nodes[j].next;
  while (i != j) {
    int32_t next = dt.nodes[i].next;
    dt.nodes[i].next = j;
    i = next;
  }
  return j;
}

// The first node of code that is not killed at a record at or after y, -1 none.
static int32_t liveAtOrAfter(IcOpt* opt, int64_t code, int64_t y) {
  DeadTables& dt = opt->dead;
  const int32_t* from = dt.codeSlots + dt.codeFirst[code];
  const int32_t* to = dt.codeSlots + dt.codeFirst[code + 1];
  const int32_t* at = std::lower_bound(from, to, y, [&](int32_t node, int64_t pos) { return dt.nodes[node].rec < pos; });
  return at < to ? liveFrom(opt, *at) : -1;
}

// icIsDeadAfter(opt, y, code), the question starting from node i of the code (at a
// record before y): a few steps along its list, then a search of its slots.
static bool plainDeadAfter(IcOpt* opt, int32_t i, int64_t y, int64_t code) {
  DeadTables& dt = opt->dead;
  constexpr int kListSteps = 8;
  i = i >= 0 ? liveFrom(opt, i) : -1;
  for (int steps = 0; i >= 0 && dt.nodes[i].rec < y; steps++) {
    if (steps == kListSteps) {
      i = liveAtOrAfter(opt, code, y);
      break;
    }
    int32_t next = liveFrom(opt, dt.nodes[i].next);
    dt.nodes[i].next = next;
    i = next;
  }
  int64_t name = i >= 0 ? dt.nodes[i].rec : INT64_MAX;
  int64_t stop = dt.nextStop[y];
  if (name < stop) {
    IcRecord* p = icFirst(opt) + name;
    return p->op == icNopFamily ? !callReads(p, code) : !(p->opnd2 == code || p->opnd3 == code || p->opnd4 == code);
  }
  if (stop >= dt.records) return false;
  return isControl(icFirst(opt) + stop, icsRet) && !readAfterRet(opt, code);
}

// Calls f(code) once for every code some record sets that record p names.
template <typename F>
static void namesOf(IcOpt* opt, IcRecord* p, int64_t codes, int32_t setStamp, F&& f) {
  DeadTables& dt = opt->dead;
  int64_t seen[kIcMaxCallArgs + 1];
  int k = 0;
  auto visit = [&](int64_t code) {
    if (code <= 0 || code >= codes || dt.codeStamp[code] < setStamp) return;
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

void deadPlainRelease(IcOpt* opt) {
  DeadTables& dt = opt->dead;
  for (void* a : {static_cast<void*>(dt.nodes), static_cast<void*>(dt.nodeStart), static_cast<void*>(dt.nodeMoved),
                  static_cast<void*>(dt.nextStop), static_cast<void*>(dt.codeStamp), static_cast<void*>(dt.codeLast),
                  static_cast<void*>(dt.codeFirst), static_cast<void*>(dt.codeSlots), static_cast<void*>(dt.skipTo),
                  static_cast<void*>(dt.skipStamp)})
    optGiveBack(opt, a);
  dt.nodes = nullptr;
  dt.nodeStart = dt.nodeMoved = dt.nextStop = dt.codeStamp = dt.codeLast = dt.codeFirst = dt.codeSlots = nullptr;
  dt.skipTo = dt.skipStamp = nullptr;
  dt.slots = dt.records = dt.codes = dt.nodeCount = dt.skipRecords = 0;
}

// Makes the nodes and stops of the IC as it is.
static void plainIndex(IcOpt* opt) {
  DeadTables& dt = opt->dead;
  int64_t n = icEnd(opt) - icFirst(opt);
  int64_t codes = opCount(opt);
  if (n > dt.records || codes > dt.codes) {
    dt.records = n;
    dt.codes = codes;
    dt.nodeStart = static_cast<int32_t*>(optTake(opt, (n + 2) * 4));
    dt.nodeMoved = static_cast<int32_t*>(optTake(opt, (n + 2) * 4));
    dt.nextStop = static_cast<int32_t*>(optTake(opt, (n + 2) * 4));
    dt.codeStamp = static_cast<int32_t*>(optTake(opt, (codes + 1) * 4));
    dt.codeLast = static_cast<int32_t*>(optTake(opt, (codes + 1) * 4));
    dt.codeFirst = static_cast<int32_t*>(optTake(opt, (codes + 2) * 4));
    memset(dt.codeStamp, 0, static_cast<size_t>(codes + 1) * 4);
    dt.stamp = 0;
    dt.nodes = nullptr;
    dt.nodeCount = 0;
  }
  dt.records = n;
  memset(dt.nodeMoved, 0xFF, static_cast<size_t>(n + 1) * 4);
  IcRecord* first = icFirst(opt);
  IcRecord* end = icEnd(opt);
  int32_t setStamp = ++dt.stamp;
  for (IcRecord* p = first; p < end; p = icStep(p)) {
    int64_t dest = p->op != icNopFamily ? p->opnd1 : isCall(p) ? p->opnd3 : 0;
    if (dest > 0 && dest < codes) dt.codeStamp[dest] = setStamp;
  }
  int64_t count = 0;
  for (IcRecord* p = first; p < end; p = icStep(p)) namesOf(opt, p, codes, setStamp, [&](int64_t) { count++; });
  if (count > dt.nodeCount) {
    dt.nodeCount = count;
    dt.nodes = static_cast<NameNode*>(optTake(opt, count * static_cast<int64_t>(sizeof(NameNode))));
  }
  int32_t at = 0;
  int32_t r = 0;
  // nextStop links each walk record to the one before it, for the walk back below.
  int32_t last = -1;
  for (IcRecord* p = first; p < end; p = icStep(p)) {
    int32_t w = static_cast<int32_t>(p - first);
    for (; r <= w; r++) dt.nodeStart[r] = at;
    namesOf(opt, p, codes, setStamp, [&](int64_t code) { dt.nodes[at++] = NameNode{w, static_cast<int32_t>(code), -1}; });
    dt.nextStop[w] = last;
    last = w;
  }
  for (; r <= n + 1; r++) dt.nodeStart[r] = at;
  // The slots per code, in node order, which is the order of the records.
  if (at > dt.slots) {
    dt.slots = at;
    dt.codeSlots = static_cast<int32_t*>(optTake(opt, static_cast<int64_t>(at) * 4));
  }
  memset(dt.codeFirst, 0, static_cast<size_t>(codes + 2) * 4);
  for (int32_t i = 0; i < at; i++) dt.codeFirst[dt.nodes[i].code + 1]++;
  for (int64_t c = 0; c <= codes; c++) dt.codeFirst[c + 1] += dt.codeFirst[c];
  for (int32_t i = 0; i < at; i++) dt.codeSlots[dt.codeFirst[dt.nodes[i].code]++] = i;
  for (int64_t c = codes; c > 0; c--) dt.codeFirst[c] = dt.codeFirst[c - 1];
  dt.codeFirst[0] = 0;
  // The links per code and the next stop, from the end back.
  int32_t linkStamp = ++dt.stamp;
  for (int32_t i = at - 1; i >= 0; i--) {
    int32_t code = dt.nodes[i].code;
    dt.nodes[i].next = dt.codeStamp[code] == linkStamp ? dt.codeLast[code] : -1;
    dt.codeStamp[code] = linkStamp;
    dt.codeLast[code] = i;
  }
  int32_t stop = static_cast<int32_t>(n);
  dt.nextStop[n] = stop;
  for (int32_t w = last; w >= 0;) {
    int32_t before = dt.nextStop[w];
    if (isStop(first + w)) stop = w;
    dt.nextStop[w] = stop;
    w = before;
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
static bool mayCoalesceAgain(IcOpt* opt, IcRecord* p) {
  constexpr int kSteps = 64;  // a longer run counts as may: the stretch is only looked at once more
  int64_t result = p->op == icNopFamily ? p->opnd3 : p->opnd1;
  IcRecord* end = icEnd(opt);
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

// Notes that the pass made record r inactive, in its entry of the control
// list or the gap it is in; the entry comes down from the last one, as the
// writers do.
static void noteWentInactive(IcOpt* opt, int32_t r) {
  PlainLists& plain = opt->plain;
  DeadTables& dt = opt->dead;
  PlainCtl* ctl = plainCtl(&plain);
  int64_t lo = dt.ctl, step = 1;
  while (lo - step >= 0 && ctl[lo - step].at >= r) {
    lo -= step;
    step *= 2;
  }
  int64_t from = lo - step > 0 ? lo - step : 0;
  dt.ctl = std::lower_bound(ctl + from, ctl + lo, r, [](const PlainCtl& e, int64_t y) { return e.at < y; }) - ctl;
  if (dt.ctl < plainCtlCount(&plain) && ctl[dt.ctl].at == r) {
    ctl[dt.ctl].kind = ctlGone;  // a comparison
  } else {
    plainGapTouched(&plain, dt.ctl);
  }
  plainNoteInactive(opt, r, dt.ctl);
}

static void plainNoteCoalesced(IcOpt* opt, IcRecord* p, int32_t r) {
  PlainLists& plain = opt->plain;
  DeadTables& dt = opt->dead;
  if (mayCoalesceAgain(opt, p)) plainMarkDead(&plain, dt.stretch);
  if (p->op == icCpy && (p->opnd1 == p->opnd2 || opIsImm(opt, p->opnd2))) plainNoteFold(&plain, r);
}

// Clears a dead ordinary writer; one that was a barrier of the fold (an
// M64Shr) joins two of its stretches.
static void plainRemove(IcOpt* opt, IcRecord* p, int32_t r) {
  PlainLists& plain = opt->plain;
  bool barrier = p->op == 1 || p->op == 15 || p->op >= icM64Shr;
  icClear(p);
  noteWentInactive(opt, r);
  if (barrier) plainBarrierGone(&plain, plainLastAtOrBefore(&plain.barriers, r));
}

// A plain scan of icIsDeadAfter(opt, start, code) that counts the records it looked at.
static bool scanDeadAfter(IcOpt* opt, IcRecord* start, int64_t code, int64_t* steps) {
  IcRecord* end = icEnd(opt);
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
      dead = !readAfterRet(opt, code);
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
static int64_t visitPlain(IcOpt* opt, int32_t r, bool listed, int64_t* steps) {
  DeadTables& dt = opt->dead;
  IcRecord* p = icFirst(opt) + r;
  if (!isWriter(p)) return 0;
  int64_t count = 0;
  bool call = p->op == icNopFamily;
  int64_t* result = call ? &p->opnd3 : &p->opnd1;
  IcRecord* step = icStep(p);
  IcRecord* o = nextActivePlain(opt, step, steps);
  int32_t ro = static_cast<int32_t>(o - icFirst(opt));
  int32_t mine = listed ? nodeOf(opt, r, *result) : -1;
  // icIsDeadAfter(opt, from, code); node is the code's node at a record before from.
  auto deadAfter = [&](int32_t node, int64_t from, int64_t code) {
    return listed ? plainDeadAfter(opt, node, from, code) : scanDeadAfter(opt, icFirst(opt) + from, code, steps);
  };
  if (o < icEnd(opt) && o->op == icCpy && o->opnd2 == *result &&
      deadAfter(listed ? nodeOf(opt, ro, *result) : -1, ro + 1, *result) && !releasedBefore(step, o)) {
    int64_t old = *result;
    int32_t moved = listed ? nodeOf(opt, ro, o->opnd1) : -1;
    *result = o->opnd1;
    icClear(o);
    if (listed) {
      killNodes(opt, ro);
      if (mine >= 0 && !stillNames(p, old)) dt.nodes[mine].code = -1;
      if (moved >= 0) {
        dt.nodes[moved].rec = r;
        dt.nodes[moved].code = static_cast<int32_t>(*result);
        dt.nodeMoved[r] = moved;
      }
      mine = moved;
    }
    plainNoteCoalesced(opt, p, r);
    count++;
  }
  bool dead = false;
  if (!call) {
    dead = deadAfter(mine, ro, p->opnd1);
    if (dead) plainRemove(opt, p, r);
  } else if (isControl(p, icsSysFnP)) {
    dead = deadAfter(mine, ro, p->opnd3);
    if (dead) {
      p->opnd2 = icsNop;
      noteWentInactive(opt, r);
    }
  }
  if (dead) {
    if (listed) {
      killNodes(opt, r);
      if (mine >= 0) dt.nodes[mine].code = -1;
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

static int64_t deadPlain(IcOpt* opt) {
  PlainLists& plain = opt->plain;
  DeadTables& dt = opt->dead;
  if (plain.deadMarks == 0) return 0;
  plain.deadMarks = 0;
  dt.skipPass++;
  const int32_t* stops = plainAt(plain.stops);
  const int32_t* writers = plainAt(plain.writers);
  uint8_t* marks = plain.stretchMarks.data;
  IcRecord* first = icFirst(opt);
  int64_t count = 0;
  int64_t steps = 0;
  int64_t budget = kScanBudget * (icEnd(opt) - first);
  bool listed = false;
  int64_t n = plainCount(plain.stops);
  int64_t k = plainCount(plain.writers) - 1;
  dt.ctl = plainCtlCount(&plain);
  auto live = [&](int64_t i) { return plainOnWalk(&plain, stops[i]) && isStop(first + stops[i]); };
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
    dt.stretch = j;
    if (j < n) k = writerAtOrBefore(writers, k, stops[j]);
    for (; k >= 0 && writers[k] > low; k--) {
      int32_t r = writers[k];
      if (!plainOnWalk(&plain, r)) continue;
      if (!listed && steps > budget) {
        plainIndex(opt);
        listed = true;
      }
      count += visitPlain(opt, r, listed, &steps);
    }
    m = i + 1;
  }
  return count;
}

int64_t icDropDeadResults(IcOpt* opt, PassMode mode) {
  return mode == passPlain ? deadPlain(opt) : deadIndexed(opt, mode == passAll);
}
