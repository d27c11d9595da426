// Labels and jumps: jump threading, label use counts, dead labels,
// unreachable code and jumps to the next record.
//
// What the passes keep between cycles:
// - per label, its DefLb and the jumps of the walk that name it;
// - for threading, per label that jumps were pointed at, the record where its
//   chain stops: only a change there can move the label's jumps on;
// - for the use counts, the code as blocks, each from a label (or the entry)
//   to the next, that run from their start to their first Jmp or Ret (their
//   live part) and fall through into the next block when they have none. A
//   label is used when a jump in the live part of a reachable block names it.
//   Reachability is kept by counting, per block, the edges that reach it
//   forward (from an earlier position) from blocks reached so. Such edges form
//   no cycle, so the counts stay exact as edges come and go. A block reached
//   only through a backward edge from such a block is found by a walk of the
//   whole graph, in the cycles where one exists.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/base.h"
#include "ic/optimize.h"

// ---- tables ----

static int64_t labelCodes;       // labels are codes below this
static int32_t* lblDef;          // per label: the index in opt.defLbs of its DefLb, 0 none
static int32_t* lblJumps;        // per label: the first jump (index in opt.jumps) that names it, 0 none
static int32_t* jumpNext;        // per jump: the next jump of its label's list, 0 none
static int32_t* jumpPrev;
static int32_t* jumpLabel;       // per jump: the label its list is of, 0 while off every list
static bool labelsUnique = true; // false when a label has two DefLbs: the passes then stay plain
// blocks: 0 the entry (when no DefLb stands at record 0), else the index in opt.defLbs
static int32_t entryBlock;
static int32_t* blockIn;         // forward edges from reached blocks
static uint8_t* blockReached;    // reached from the entry by forward edges
static int32_t* blockEnd;        // the first Jmp (to a label with a DefLb) or Ret, -1 none
static int32_t* labelUses;       // per label: jumps to it from the live parts of reached blocks
static int64_t backEdges;        // backward edges from reached blocks to blocks not reached so
static ByteBuf zeroLabels;       // labels whose use count fell to 0, for the next drop pass
static uint8_t* zeroQueued;
// threading
static int32_t* watchedIn;       // per label: the threading pass that last put up its watch entries
static int32_t* chainStamp;      // per label: the stamp of its watch entries that count
static int32_t* droppedIn;       // per label: the cycle whose drop pass took its DefLb
static uint8_t* threadQueued;
static ByteBuf threadLabels;     // labels whose jumps the next threading pass looks at
static int32_t* watchHead;       // per record: the first watch entry on it, -1 none
static ByteBuf watches;          // WatchEntry
static int32_t* chainMark;       // per label: the last chain that passed its DefLb
static int32_t chainCount;
static int32_t* memoStamp;       // per DefLb: the threading pass that followed a chain through it
static int32_t* memoFinal;       // the label that chain ended on
static int32_t* memoStop;        // where it stopped
static int32_t threadStamp;
static int32_t threadCurrent = -1;  // the jump the running threading pass is at
static ByteBuf threadHeap;           // positions of jumps the running pass still looks at
// the unreachable-code and jump-to-next passes
static ByteBuf skipQueue;  // records marked kMarkSkip: Jmps, or dropped DefLbs after one
static ByteBuf nextQueue;  // records marked kMarkNext: jumps, or records after one that went inactive
static ByteBuf plainList;  // the plain passes' list of labels or positions
static ByteBuf plainDropped;  // labels the plain drop pass took the DefLbs of, gone from plainDef next cycle
static bool plainDefMade;

struct WatchEntry {
  int32_t label;
  int32_t next;
  int32_t stamp;
};

template <typename T>
static void listAppend(ByteBuf* list, const T& item) {
  if (!list->data) ByteBuf_init(list, kListCapacity);
  ByteBuf_append(list, &item, static_cast<int64_t>(sizeof item));
}

static bool isLabel(int64_t code) { return code > 0 && code < labelCodes; }
static int32_t defOf(int64_t label) { return isLabel(label) ? lblDef[label] : 0; }
static int32_t defPos(int64_t label) { return opt.defLbs.pos[defOf(label)]; }

// ---- blocks ----

static int32_t blockOf(int64_t p) {
  int32_t i = posSetLast(&opt.defLbs, p);
  return i == 0 ? entryBlock : i;
}
static int32_t blockStart(int32_t b) { return b == 0 ? 0 : opt.defLbs.pos[b]; }
// The block after b, or -1.
static int32_t blockAfter(int32_t b) {
  int32_t i = posSetFirst(&opt.defLbs, blockStart(b) + 1);
  return i <= opt.defLbs.count ? i : -1;
}
static bool inLivePart(int64_t p, int32_t b) { return blockEnd[b] < 0 || p <= blockEnd[b]; }
static bool reached(int32_t b) { return b == entryBlock || blockReached[b]; }

// A Jmp ends the live part of its block when its label has a DefLb (every
// pass passes over the others), and so does Ret.
static bool endsBlock(int64_t p) {
  const IcRecord* r = icFirst() + p;
  return isControl(r, icsRet) || (isControl(r, icsJmp) && defOf(r->opnd3) != 0);
}

static void useCountAdd(int64_t label, int32_t d) {
  labelUses[label] += d;
  if (labelUses[label] == 0 && !zeroQueued[label]) {
    zeroQueued[label] = 1;
    listAppend(&zeroLabels, static_cast<int32_t>(label));
  }
}

static void blockInAdd(int32_t b, int32_t d);

// The edge of a jump at p to label, from a reached block, counted d times (+1 or -1).
static void edgeCount(int64_t p, int64_t label, int32_t d) {
  int32_t target = defOf(label);
  if (target == 0) return;
  useCountAdd(label, d);
  if (opt.defLbs.pos[target] > p) {
    blockInAdd(target, d);
  } else if (!reached(target)) {
    backEdges += d;
  }
}

// Calls f(p, label) for each jump in the live part of block b.
template <typename F>
static void forEachLiveJump(int32_t b, F&& f) {
  int32_t after = blockAfter(b);
  int64_t last = blockEnd[b] >= 0 ? blockEnd[b] : (after >= 0 ? opt.defLbs.pos[after] - 1 : opt.records);
  for (int32_t j = posSetFirst(&opt.jumps, blockStart(b)); opt.jumps.pos[j] <= last; j = posSetFirst(&opt.jumps, opt.jumps.pos[j] + 1))
    f(opt.jumps.pos[j], jumpLabel[j]);
}

// The out-edges of block b counted d times; backward ones to unreached blocks
// by the reach they have when this runs.
static void blockEdges(int32_t b, int32_t d) {
  forEachLiveJump(b, [&](int64_t p, int64_t label) {
    int32_t t = defOf(label);
    if (t != b) edgeCount(p, label, d);
    else useCountAdd(label, d);
  });
  if (blockEnd[b] < 0) {
    int32_t next = blockAfter(b);
    if (next >= 0) blockInAdd(next, d);
  }
}

// The backward edges into block b from reached blocks, other than its own.
static int64_t backEdgesInto(int32_t b) {
  int64_t n = 0;
  int64_t label = icFirst()[blockStart(b)].opnd3;
  if (b == 0 || !isLabel(label)) return 0;
  for (int32_t j = lblJumps[label]; j != 0; j = jumpNext[j]) {
    int64_t p = opt.jumps.pos[j];
    int32_t from = blockOf(p);
    if (from != b && p >= blockStart(b) && reached(from) && inLivePart(p, from)) n++;
  }
  return n;
}

static ByteBuf reachWork;  // blocks whose count of forward edges crossed 0

static void blockInAdd(int32_t b, int32_t d) {
  bool was = blockIn[b] > 0;
  blockIn[b] += d;
  if (b != entryBlock && was != (blockIn[b] > 0)) listAppend(&reachWork, b);
}

// Brings the reach of the blocks in reachWork up to date, with what follows.
static void reachSettle() {
  while (reachWork.data && reachWork.len > 0) {
    reachWork.len -= sizeof(int32_t);
    int32_t b;
    memcpy(&b, reachWork.data + reachWork.len, sizeof b);
    bool now = blockIn[b] > 0;
    if (now == static_cast<bool>(blockReached[b])) continue;
    if (!now) {
      blockEdges(b, -1);
      blockReached[b] = 0;
      backEdges += backEdgesInto(b);
    } else {
      backEdges -= backEdgesInto(b);
      blockReached[b] = 1;
      blockEdges(b, +1);
    }
  }
}

// The jumps at positions after p in block b's live part leave it (d = -1) or
// join it (d = +1), with its fall-through when it has no end.
static void liveTailCount(int32_t b, int64_t from, int64_t to, int32_t d) {
  if (!reached(b)) return;
  for (int32_t j = posSetFirst(&opt.jumps, from); opt.jumps.pos[j] <= to; j = posSetFirst(&opt.jumps, opt.jumps.pos[j] + 1)) {
    int64_t label = jumpLabel[j];
    if (defOf(label) == b) useCountAdd(label, d);
    else edgeCount(opt.jumps.pos[j], label, d);
  }
}

// The end record of block b from position from on (-1 none).
static int32_t endFrom(int32_t b, int64_t from) {
  int32_t after = blockAfter(b);
  int64_t limit = after >= 0 ? opt.defLbs.pos[after] : opt.records;
  for (int32_t s = posSetFirst(&opt.stops, from); opt.stops.pos[s] < limit; s = posSetFirst(&opt.stops, opt.stops.pos[s] + 1)) {
    if (endsBlock(opt.stops.pos[s])) return opt.stops.pos[s];
  }
  return -1;
}

// Block b's end moved from old to now (either -1): its live part and fall-through follow.
static void blockEndMoved(int32_t b, int64_t old, int64_t now) {
  int32_t after = blockAfter(b);
  int64_t limit = after >= 0 ? opt.defLbs.pos[after] - 1 : opt.records;
  int64_t oldLast = old >= 0 ? old : limit, newLast = now >= 0 ? now : limit;
  blockEnd[b] = static_cast<int32_t>(now);
  if (newLast < oldLast) liveTailCount(b, newLast + 1, oldLast, -1);
  if (newLast > oldLast) liveTailCount(b, oldLast + 1, newLast, +1);
  if (reached(b) && after >= 0 && (old < 0) != (now < 0)) blockInAdd(after, now < 0 ? +1 : -1);
}

// ---- labels' jump lists ----

static void listRemove(int32_t j) {
  int64_t label = jumpLabel[j];
  if (!isLabel(label)) return;
  if (jumpPrev[j]) {
    jumpNext[jumpPrev[j]] = jumpNext[j];
  } else {
    lblJumps[label] = jumpNext[j];
  }
  if (jumpNext[j]) jumpPrev[jumpNext[j]] = jumpPrev[j];
  jumpNext[j] = jumpPrev[j] = 0;
  jumpLabel[j] = 0;
}

static void listAdd(int32_t j, int64_t label) {
  jumpLabel[j] = static_cast<int32_t>(label);
  if (!isLabel(label)) return;
  jumpPrev[j] = 0;
  jumpNext[j] = lblJumps[label];
  if (lblJumps[label]) jumpPrev[lblJumps[label]] = j;
  lblJumps[label] = j;
}

static ByteBuf scratch;

void jumpTablesBuild() {
  labelCodes = opt.codes;
  lblDef = optTakeZeroed<int32_t>(labelCodes);
  lblJumps = optTakeZeroed<int32_t>(labelCodes);
  for (int32_t i = 1; i <= opt.defLbs.count; i++) {
    int64_t label = icFirst()[opt.defLbs.pos[i]].opnd3;
    if (isLabel(label)) lblDef[label] = i;
  }
  int32_t jumps = opt.jumps.count + 2;
  jumpNext = optTakeZeroed<int32_t>(jumps);
  jumpPrev = optTakeZeroed<int32_t>(jumps);
  jumpLabel = optTakeZeroed<int32_t>(jumps);
  for (int32_t j = opt.jumps.count; j >= 1; j--) listAdd(j, icFirst()[opt.jumps.pos[j]].opnd3);
  int32_t blocks = opt.defLbs.count + 2;
  entryBlock = opt.defLbs.count > 0 && opt.defLbs.pos[1] == 0 ? 1 : 0;
  blockIn = optTakeZeroed<int32_t>(blocks);
  blockReached = optTakeZeroed<uint8_t>(blocks);
  blockEnd = optTakeArray<int32_t>(blocks);
  for (int32_t b = 0; b < blocks; b++) blockEnd[b] = -1;
  for (int32_t s = 1; s <= opt.stops.count; s++) {
    int32_t p = opt.stops.pos[s];
    int32_t b = blockOf(p);
    if (blockEnd[b] < 0 && endsBlock(p)) blockEnd[b] = p;
  }
  labelUses = optTakeZeroed<int32_t>(labelCodes);
  zeroQueued = optTakeZeroed<uint8_t>(labelCodes);
  backEdges = 0;
  // Forward edges go to later blocks, so one sweep in order settles the reach.
  for (int32_t b = entryBlock; b <= opt.defLbs.count; b = b == 0 ? 1 : b + 1) {
    if (b != entryBlock && blockIn[b] == 0) continue;
    blockReached[b] = 1;
    blockEdges(b, +1);
  }
  if (reachWork.data) reachWork.len = 0;
  watchedIn = optTakeZeroed<int32_t>(labelCodes);
  chainStamp = optTakeZeroed<int32_t>(labelCodes);
  droppedIn = optTakeZeroed<int32_t>(labelCodes);
  threadQueued = optTakeZeroed<uint8_t>(labelCodes);
  chainMark = optTakeZeroed<int32_t>(labelCodes);
  chainCount = 0;
  watchHead = optTakeArray<int32_t>(opt.records + 1);
  for (int32_t r = 0; r <= opt.records; r++) watchHead[r] = -1;
  memoStamp = optTakeZeroed<int32_t>(opt.defLbs.count + 2);
  memoFinal = optTakeArray<int32_t>(opt.defLbs.count + 2);
  memoStop = optTakeArray<int32_t>(opt.defLbs.count + 2);
  threadStamp = 0;
}

static void plainDefsMake();
// A label with two DefLbs keeps every cycle plain.
bool jumpTablesAllowSparse() {
  if (!plainDefMade) plainDefsMake();
  return labelsUnique;
}

void jumpTablesRelease() {
  ByteBuf_release(&plainList);
  ByteBuf_release(&plainDropped);
  plainDefMade = false;
  ByteBuf_release(&zeroLabels);
  ByteBuf_release(&threadLabels);
  ByteBuf_release(&watches);
  ByteBuf_release(&threadHeap);
  ByteBuf_release(&skipQueue);
  ByteBuf_release(&nextQueue);
  ByteBuf_release(&reachWork);
  ByteBuf_release(&scratch);
  lblDef = nullptr;
}

// ---- notes ----

static void queueThread(int64_t label);
static void watchFire(int32_t r);

static void queueRecord(ByteBuf* queue, uint8_t mark, int32_t r) {
  if (opt.recMarks[r] & mark) return;
  opt.recMarks[r] |= mark;
  listAppend(queue, r);
}

void jumpsNoteChange(int32_t r, const RecShape& before, const RecShape& after) {
  if (!lblDef) return;
  bool wasJump = shapeJump(before), isJmpNow = shapeJump(after);
  bool labelOnly = wasJump && isJmpNow && before.op == after.op && before.label != after.label;
  if (watchHead[r] >= 0 && !(labelOnly && shapeIs(after, icsJcc))) watchFire(r);
  if (wasJump) {
    int32_t j = posSetIndex(&opt.jumps, r);
    int32_t b = blockOf(r);
    bool live = inLivePart(r, b) && reached(b);
    if (!isJmpNow) {
      // The jump is gone: its edge, and its end of the block when it was one.
      listRemove(j);
      if (live) edgeCount(r, before.label, -1);
      if (blockEnd[b] == r) blockEndMoved(b, r, endFrom(b, r + 1));
    } else if (before.label != after.label) {
      listRemove(j);
      listAdd(j, after.label);
      if (live) {
        edgeCount(r, before.label, -1);
        edgeCount(r, after.label, +1);
      }
    }
    if (isJmpNow && shapeIs(before, icsJcc) && shapeIs(after, icsJmp)) {
      if (inLivePart(r, b) && endsBlock(r) && (blockEnd[b] < 0 || r < blockEnd[b])) blockEndMoved(b, blockEnd[b], r);
      queueRecord(&skipQueue, kMarkSkip, r);
    }
    if (isJmpNow && (before.label != after.label || before.op != after.op)) queueRecord(&nextQueue, kMarkNext, r);
  }
  if (shapeIs(before, icsDefLb) && !shapeIs(after, icsDefLb)) {
    // A label without uses goes: its block joins the one before, which reached
    // it only by falling through (its use counts stay as they are).
    int64_t label = before.label;
    int32_t b = posSetIndex(&opt.defLbs, r);
    int32_t into = blockOf(r);
    if (isLabel(label) && lblDef[label] == b) {
      lblDef[label] = 0;
      droppedIn[label] = opt.cycle;
    }
    if (blockEnd[into] < 0) blockEnd[into] = blockEnd[b];
    // Jmps to the label no longer end their blocks.
    if (isLabel(label)) {
      for (int32_t j = lblJumps[label]; j != 0; j = jumpNext[j]) {
        int32_t p = opt.jumps.pos[j];
        int32_t jb = blockOf(p);
        if (blockEnd[jb] == p) blockEndMoved(jb, p, endFrom(jb, p + 1));
      }
    }
    if (after.onWalk) queueRecord(&skipQueue, kMarkSkip, r);
  }
  if (before.active && !after.active && after.onWalk) queueRecord(&nextQueue, kMarkNext, r);
  reachSettle();
}

// ---- jump threading ----

static void queueThread(int64_t label) {
  if (!isLabel(label) || threadQueued[label]) return;
  threadQueued[label] = 1;
  listAppend(&threadLabels, static_cast<int32_t>(label));
}


// A change at r reaches the labels whose chains stop at r or pass it.
static void watchFire(int32_t r) {
  const WatchEntry* w = reinterpret_cast<const WatchEntry*>(watches.data);
  for (int32_t i = watchHead[r]; i >= 0; i = w[i].next) {
    int64_t label = w[i].label;
    if (w[i].stamp != chainStamp[label]) continue;
    chainStamp[label]++;
    queueThread(label);
    // A jump after the running pass's position follows the change in this pass.
    if (threadCurrent >= 0) {
      for (int32_t j = lblJumps[label]; j != 0; j = jumpNext[j]) {
        if (opt.jumps.pos[j] > threadCurrent) heapPush<int32_t>(&threadHeap, opt.jumps.pos[j]);
      }
    }
  }
  watchHead[r] = -1;
}

static void watch(int32_t r, int64_t label) {
  if (r < 0 || r >= opt.records) return;
  listAppend(&watches, WatchEntry{static_cast<int32_t>(label), watchHead[r], chainStamp[label]});
  watchHead[r] = static_cast<int32_t>(watches.len / static_cast<int64_t>(sizeof(WatchEntry))) - 1;
}

// Where a chain from a label's DefLb leads: the last label it passed, where it
// stopped (-1 when it closed on itself), and the records it passed through
// (DefLbs and Jmps, for a chain that closed).
struct Chain {
  int64_t final;
  int32_t stop;
  bool closed;
};

static ByteBuf chainPath;  // int32_t: the DefLbs of the chain, then for a closed chain its Jmps too

static Chain followChain(int64_t label) {
  chainCount++;
  chainPath.len = 0;
  Chain c{label, -1, false};
  int32_t q = defPos(label);
  while (q < opt.records) {
    const IcRecord* p = icFirst() + q;
    if (p->op != icNopFamily) {
      c.stop = q;
      break;
    }
    if (p->opnd2 == icsJmp) {
      int32_t next = defOf(p->opnd3);
      listAppend(&chainPath, q);
      if (next == 0) {
        c.stop = q;
        break;
      }
      q = opt.defLbs.pos[next];
      continue;
    }
    if (p->opnd2 != icsDefLb) {
      c.stop = q;
      break;
    }
    int64_t l = p->opnd3;
    int32_t def = defOf(l);
    if (def == 0 || chainMark[l] == chainCount) {
      c.closed = def != 0;
      c.stop = def == 0 ? q : -1;
      break;
    }
    if (memoStamp[def] == threadStamp) {
      c.final = memoFinal[def];
      c.stop = memoStop[def];
      break;
    }
    chainMark[l] = chainCount;
    listAppend(&chainPath, q);
    c.final = l;
    q = actFirst(opt.walkNext[q]);
  }
  if (q >= opt.records && c.stop < 0 && !c.closed) c.stop = opt.records;
  if (!c.closed) {
    const int32_t* path = reinterpret_cast<const int32_t*>(chainPath.data);
    for (int64_t i = 0, n = chainPath.len / 4; i < n; i++) {
      const IcRecord* p = icFirst() + path[i];
      if (!isControl(p, icsDefLb)) continue;
      int32_t def = defOf(p->opnd3);
      memoStamp[def] = threadStamp;
      memoFinal[def] = static_cast<int32_t>(c.final);
      memoStop[def] = c.stop;
    }
  }
  return c;
}

// Threads the jump at p; true when its label changed.
static bool threadJump(int32_t p) {
  int64_t label = icFirst()[p].opnd3;
  if (defOf(label) == 0) return false;
  Chain c = followChain(label);
  // The label the jump goes to now is followed again when the record where
  // its chain stops changes; a chain that closes on itself (an endless loop)
  // when any record it passed changes, and in the next pass too while it moves.
  if (watchedIn[c.final] != threadStamp) {
    watchedIn[c.final] = threadStamp;
    chainStamp[c.final]++;
    if (c.closed) {
      const int32_t* path = reinterpret_cast<const int32_t*>(chainPath.data);
      for (int64_t i = 0, n = chainPath.len / 4; i < n; i++) watch(path[i], c.final);
    } else {
      watch(c.stop, c.final);
    }
  }
  if (c.closed && c.final != label) queueThread(c.final);
  if (c.final == label) return false;
  RecShape before = recShape(p);
  icFirst()[p].opnd3 = c.final;
  icNoteChange(p, before);
  return true;
}


static int64_t threadIndexed(bool full) {
  threadStamp++;
  int64_t count = 0;
  if (threadHeap.data) threadHeap.len = 0;
  const int32_t* queued = reinterpret_cast<const int32_t*>(threadLabels.data);
  for (int64_t i = 0, n = threadLabels.data ? threadLabels.len / 4 : 0; i < n; i++) {
    threadQueued[queued[i]] = 0;
    if (!full)
      for (int32_t j = lblJumps[queued[i]]; j != 0; j = jumpNext[j]) heapPush<int32_t>(&threadHeap, opt.jumps.pos[j]);
  }
  if (threadLabels.data) threadLabels.len = 0;
  if (full) {
    for (int32_t j = posSetFirst(&opt.jumps, 0); j <= opt.jumps.count; j = posSetFirst(&opt.jumps, opt.jumps.pos[j] + 1))
      heapPush<int32_t>(&threadHeap, opt.jumps.pos[j]);
  }
  int32_t last = -1;
  while (!heapEmpty(threadHeap)) {
    int32_t p = heapPop<int32_t>(&threadHeap);
    if (p == last || !onWalk(p) || !isJump(icFirst() + p)) continue;
    last = p;
    threadCurrent = p;
    count += threadJump(p);
    threadCurrent = -1;
  }
  return count;
}

// ---- label uses and dead labels ----

// Every label a jump in the live part of a block reachable from the entry
// names, by a walk of the whole block graph; for the cycles where a block is
// reachable only through a backward edge.
static uint8_t* usedByWalk() {
  int64_t bytes = labelCodes > 0 ? labelCodes : 1;
  uint8_t* used = static_cast<uint8_t*>(aMalloc(bytes));
  memset(used, 0, static_cast<size_t>(bytes));
  int32_t blocks = opt.defLbs.count + 2;
  uint8_t* seen = static_cast<uint8_t*>(aMalloc(blocks));
  memset(seen, 0, static_cast<size_t>(blocks));
  if (scratch.data) scratch.len = 0;
  listAppend(&scratch, entryBlock);
  seen[entryBlock] = 1;
  while (scratch.len > 0) {
    scratch.len -= 4;
    int32_t b;
    memcpy(&b, scratch.data + scratch.len, 4);
    auto reach = [&](int32_t t) {
      if (t >= 0 && !seen[t]) {
        seen[t] = 1;
        listAppend(&scratch, t);
      }
    };
    forEachLiveJump(b, [&](int64_t, int64_t label) {
      if (defOf(label) == 0) return;
      used[label] = 1;
      reach(defOf(label));
    });
    if (blockEnd[b] < 0) reach(blockAfter(b));
  }
  aFree(seen, blocks);
  return used;
}

static bool dropLabel(int32_t def) {
  int32_t r = opt.defLbs.pos[def];
  RecShape before = recShape(r);
  IcRecord* p = icFirst() + r;
  p->opnd2 = 0;
  p->opnd3 = 0;
  icNoteChange(r, before);
  return true;
}

static int64_t dropIndexed(bool full) {
  int64_t count = 0;
  // Labels that fall to 0 while this pass drops others wait for the next one.
  ByteBuf zero = zeroLabels;
  zeroLabels = ByteBuf{};
  const int32_t* z = reinterpret_cast<const int32_t*>(zero.data);
  int64_t zeros = zero.data ? zero.len / 4 : 0;
  for (int64_t i = 0; i < zeros; i++) zeroQueued[z[i]] = 0;
  if (full || backEdges > 0) {
    uint8_t* used = backEdges > 0 ? usedByWalk() : nullptr;
    for (int32_t i = posSetFirst(&opt.defLbs, 0); i <= opt.defLbs.count; i = posSetFirst(&opt.defLbs, opt.defLbs.pos[i] + 1)) {
      int64_t label = icFirst()[opt.defLbs.pos[i]].opnd3;
      bool isUsed = used ? isLabel(label) && used[label] : isLabel(label) && labelUses[label] > 0;
      if (!isUsed) {
        count += dropLabel(i);
      } else if (labelUses[label] == 0 && !zeroQueued[label]) {
        // Used only through a backward edge: looked at again by the next pass.
        zeroQueued[label] = 1;
        listAppend(&zeroLabels, static_cast<int32_t>(label));
      }
    }
    if (used) aFree(used, labelCodes > 0 ? labelCodes : 1);
  } else {
    for (int64_t i = 0; i < zeros; i++) {
      int32_t def = defOf(z[i]);
      if (def != 0 && labelUses[z[i]] == 0 && posSetLive(&opt.defLbs, def)) count += dropLabel(def);
    }
  }
  ByteBuf_release(&zero);
  return count;
}

// ---- unreachable code ----

// Covers the records after the Jmp at p up to the next DefLb; true when it changed the cover.
// A label dropped in this cycle still has its DefLb for it: the pass sees the
// labels as the cycle found them.
static bool coverAfter(int32_t p) {
  const IcRecord* jmp = icFirst() + p;
  if (!isControl(jmp, icsJmp)) return false;
  if (defOf(jmp->opnd3) == 0 && !(isLabel(jmp->opnd3) && droppedIn[jmp->opnd3] == opt.cycle)) return false;
  int64_t q = opt.defLbs.pos[posSetFirst(&opt.defLbs, p + 1)];
  if (q > opt.records) q = opt.records;
  if (q - p < 2) return false;
  int64_t covered = (q - p) - 2;
  IcRecord* r = icFirst() + p + 1;
  if (r->op == icNopFamily && r->opnd2 == icsNop && r->opnd1 == covered) return false;
  RecShape before = recShape(p + 1);
  r->op = icNopFamily;
  r->opnd1 = covered;
  r->opnd2 = icsNop;
  icNoteChange(p + 1, before);
  icNoteCover(p + 1);
  queueRecord(&nextQueue, kMarkNext, p);  // its next active record is the DefLb now
  return true;
}

// Takes a pass's queue of records, each resolved by `resolve` to the record
// the pass looks at (or -1), in the order of the walk without repeats.
static void takeQueue(ByteBuf* queue, uint8_t mark, ByteBuf* into, int32_t (*resolve)(int32_t)) {
  *into = *queue;
  *queue = ByteBuf{};
  int32_t* q = reinterpret_cast<int32_t*>(into->data);
  int64_t n = into->data ? into->len / 4 : 0;
  for (int64_t i = 0; i < n; i++) {
    opt.recMarks[q[i]] &= static_cast<uint8_t>(~mark);
    q[i] = onWalk(q[i]) ? resolve(q[i]) : -1;
  }
  std::sort(q, q + n);
  into->len = (std::unique(q, q + n) - q) * 4;
}

// A dropped DefLb or a record that went inactive: the jump before it, if any.
static int32_t jumpAtOrBefore(int32_t r) {
  if (!isJump(icFirst() + r)) r = actLast(r);
  return r >= 0 && isJump(icFirst() + r) ? r : -1;
}

// Calls visit for every jump (full) or for the jumps that the queue holds,
// taking the marks off; returns the sum of what it gives.
static int64_t overJumps(bool full, ByteBuf* pending, uint8_t mark, int64_t (*visit)(int32_t)) {
  int64_t count = 0;
  ByteBuf queue;
  takeQueue(pending, mark, &queue, jumpAtOrBefore);
  if (full) {
    for (int32_t j = posSetFirst(&opt.jumps, 0); j <= opt.jumps.count; j = posSetFirst(&opt.jumps, opt.jumps.pos[j] + 1)) {
      if (onWalk(opt.jumps.pos[j])) count += visit(opt.jumps.pos[j]);
    }
  } else {
    const int32_t* q = reinterpret_cast<const int32_t*>(queue.data);
    for (int64_t i = 0, n = queue.data ? queue.len / 4 : 0; i < n; i++) {
      if (q[i] >= 0 && onWalk(q[i])) count += visit(q[i]);
    }
  }
  ByteBuf_release(&queue);
  return count;
}

static int64_t skipIndexed(bool full) {
  return overJumps(full, &skipQueue, kMarkSkip, [](int32_t p) -> int64_t { return coverAfter(p); });
}

// ---- jumps to the next record ----

static bool clearIfNext(int32_t p) {
  IcRecord* jump = icFirst() + p;
  if (!isJump(jump)) return false;
  int32_t next = actFirst(opt.walkNext[p]);
  if (next >= opt.records || !isControl(icFirst() + next, icsDefLb) || icFirst()[next].opnd3 != jump->opnd3) return false;
  bool conditional = jump->opnd2 == icsJcc;
  int32_t last = opt.compares.pos[posSetLast(&opt.compares, p - 1)];
  if (conditional && last >= 0) {
    RecShape before = recShape(last);
    icClear(icFirst() + last);
    icNoteChange(last, before);
  }
  RecShape before = recShape(p);
  icClear(jump);
  icNoteChange(p, before);
  return true;
}

static int64_t nextIndexed(bool full) {
  compareKillsDefer(true);
  int64_t count = overJumps(full, &nextQueue, kMarkNext, [](int32_t p) -> int64_t { return clearIfNext(p); });
  compareKillsDefer(false);
  return count;
}


// ---- the plain passes ----

// The labels as this cycle found them, made by the threading pass: per label
// the entry of its DefLb in the control list, -1 none.
static int64_t plainCodes;
static int32_t* plainDef;
static uint8_t* plainUsed;       // a jump in code reachable from the entry names it
static uint8_t* plainWalked;     // the walk of the use counts went through or queued its DefLb
static int32_t* plainMemoPass;   // the threading pass whose chain last passed its DefLb
static int32_t* plainMemoFinal;  // the label that chain ended on
static int32_t* plainMark;       // the chain that last passed its DefLb
static int32_t plainPass, plainChain;
void plainJumpTablesBuild() {
  plainCodes = opCount();
  plainDef = optTakeArray<int32_t>(plainCodes);
  plainUsed = optTakeArray<uint8_t>(plainCodes);
  plainWalked = optTakeArray<uint8_t>(plainCodes);
  plainMemoPass = optTakeZeroed<int32_t>(plainCodes);
  plainMemoFinal = optTakeArray<int32_t>(plainCodes);
  plainMark = optTakeZeroed<int32_t>(plainCodes);
  plainPass = plainChain = 0;
}

// The DefLb of each label, from the control list once the first fold pass
// made it; the last one of a label counts. Before that (an index from the
// first cycle) a walk of the IC finds only whether a label has two.
static void plainDefsMake() {
  for (int64_t l = 0; l < plainCodes; l++) plainDef[l] = -1;
  labelsUnique = true;
  auto note = [](int64_t label, int64_t at) {
    if (label <= 0 || label >= plainCodes) return;
    if (plainDef[label] >= 0) labelsUnique = false;
    plainDef[label] = static_cast<int32_t>(at);
  };
  if (!plain.built) {
    for (IcRecord *p = icFirst(), *end = icEnd(); p < end; p = icStep(p)) {
      if (isControl(p, icsDefLb)) note(p->opnd3, 0);
    }
    for (int64_t l = 0; l < plainCodes; l++) plainDef[l] = -1;
    return;
  }
  PlainCtl* ctl = plainCtl();
  for (int64_t i = 0, n = plainCtlCount(); i < n; i++) {
    if (ctl[i].kind == icsDefLb && plainOnWalk(ctl[i].at)) note(ctl[i].label, i);
  }
  plainDefMade = true;
}

static bool plainLabel(int64_t code) { return code > 0 && code < plainCodes && plainDef[code] >= 0; }

// The entry after entry i that holds the next active record on the walk:
// -1 when an active record of no entry stands before it, the count of
// entries when none does.
static int64_t nextActiveEntry(int64_t i) {
  PlainCtl* ctl = plainCtl();
  int64_t n = plainCtlCount();
  do {
    i = plainCtlNext(i);
  } while (i >= 0 && i < n && ctl[i].kind == ctlGone);
  return i;
}

// The last label of the chain from label's DefLb, as the threading pass
// follows it, from entry to entry of the control list.
static int64_t plainFollow(int64_t label) {
  plainChain++;
  plainList.len = 0;
  int64_t final = label;
  bool closed = false;
  PlainCtl* ctl = plainCtl();
  int64_t n = plainCtlCount();
  for (int64_t i = plainDef[label]; i >= 0 && i < n;) {
    const PlainCtl& e = ctl[i];
    if (e.kind == icsJmp) {
      if (!plainLabel(e.label)) break;
      i = plainDef[e.label];
      continue;
    }
    if (e.kind != icsDefLb || !plainLabel(e.label)) break;
    int64_t l = e.label;
    if (plainMark[l] == plainChain) {
      closed = true;  // the chain has closed on itself
      break;
    }
    if (plainMemoPass[l] == plainPass) {
      final = plainMemoFinal[l];
      break;
    }
    plainMark[l] = plainChain;
    listAppend(&plainList, static_cast<int32_t>(l));
    final = l;
    i = nextActiveEntry(i);
  }
  if (!closed) {
    const int32_t* seen = reinterpret_cast<const int32_t*>(plainList.data);
    for (int64_t i = 0, k = plainList.data ? plainList.len / 4 : 0; i < k; i++) {
      plainMemoPass[seen[i]] = plainPass;
      plainMemoFinal[seen[i]] = static_cast<int32_t>(final);
    }
  }
  return final;
}

// The entries of the control list the walk still visits, in order, from index from.
template <typename F>
static void forEachControl(int64_t from, F&& f) {
  PlainCtl* ctl = plainCtl();
  for (int64_t i = from, n = plainCtlCount(); i < n; i++) {
    if (!ctlListed(ctl[i].kind) || !plainOnWalk(ctl[i].at)) continue;
    if (!f(ctl[i], i)) return;
  }
}

static bool isJumpKind(uint8_t kind) { return kind == icsJmp || kind == icsJcc; }

// Threading changes nothing that another plain pass must look at again: a
// jump's label is read afresh by every pass that reads it.
static int64_t threadPlain() {
  // The labels as this cycle finds them: made once, then without those dropped last cycle.
  if (!plainDefMade) plainDefsMake();
  const int32_t* dropped = reinterpret_cast<const int32_t*>(plainDropped.data);
  for (int64_t i = 0, n = plainDropped.data ? plainDropped.len / 4 : 0; i < n; i++) plainDef[dropped[i]] = -1;
  if (plainDropped.data) plainDropped.len = 0;
  // With no record gone inactive and no jump changed since, every chain stops where it did.
  if (!plain.chainsChanged) return 0;
  plain.chainsChanged = false;
  plainPass++;
  int64_t count = 0;
  bool changed = false;
  forEachControl(0, [&](PlainCtl& e, int64_t) {
    if (!isJumpKind(e.kind) || !plainLabel(e.label)) return true;
    int64_t final = plainFollow(e.label);
    if (final != e.label) {
      icFirst()[e.at].opnd3 = final;
      e.label = static_cast<int32_t>(final);
      plain.jumpsChanged = plain.nextChanged = true;
      changed = true;
      count++;
    }
    return true;
  });
  plain.chainsChanged |= changed;  // a Jmp a chain follows may have moved
  return count;
}

// The labels a jump in code reachable from the entry names: walks from the
// entry and from each label jumped to, each label's code once.
static void usesPlain() {
  memset(plainUsed, 0, static_cast<size_t>(plainCodes));
  memset(plainWalked, 0, static_cast<size_t>(plainCodes));
  plainList.len = 0;
  // A walk from entry `from`; own is the entry of the record it starts at, -1 none.
  auto walk = [](int64_t from, int64_t own) {
    forEachControl(from, [&](PlainCtl& e, int64_t i) {
      if (isJumpKind(e.kind)) {
        if (!plainLabel(e.label)) return true;
        int64_t l = e.label;
        plainUsed[l] = 1;
        if (!plainWalked[l]) {
          plainWalked[l] = 1;
          listAppend(&plainList, plainDef[l]);
        }
        return e.kind != icsJmp;
      }
      if (e.kind == icsRet) return false;
      if (e.kind == icsDefLb && i != own && plainLabel(e.label) && plainDef[e.label] == i) {
        if (plainWalked[e.label]) return false;  // its code is walked from its own start
        plainWalked[e.label] = 1;
      }
      return true;
    });
  };
  walk(0, plainCtlCount() > 0 && plainCtl()[0].at == 0 ? 0 : -1);
  while (plainList.len > 0) {
    plainList.len -= 4;
    int32_t from;
    memcpy(&from, plainList.data + plainList.len, 4);
    walk(from, from);
  }
}

// A dropped label joins two stretches of the fold, and the writer before it
// may find another next active record.
static int64_t dropPlain() {
  // With no jump changed since the last drops, every label left is still used.
  if (!plain.jumpsChanged) return 0;
  plain.jumpsChanged = false;
  usesPlain();
  int64_t count = 0;
  PlainCursor barriers = plainCursor(plain.barriers), stops = plainCursor(plain.stops);
  forEachControl(0, [&](PlainCtl& e, int64_t entry) {
    if (e.kind != icsDefLb || !plainLabel(e.label) || plainUsed[e.label]) return true;
    IcRecord* p = icFirst() + e.at;
    p->opnd2 = 0;
    p->opnd3 = 0;
    e.kind = ctlGone;
    if (plainDef[e.label] == entry) listAppend(&plainDropped, e.label);
    plainBarrierGone(cursorLast(&barriers, e.at));
    // A chain that stepped onto the DefLb from one before it now goes on; a
    // cover after a Jmp before it now reaches further; the writer before it
    // finds another next active record. The gaps tell most of it; a record
    // that no entry holds is no DefLb and no jump, and when the stretch of
    // the dead results is marked already, whether it is a writer does not matter.
    bool far = false;
    const IcRecord* before = nullptr;
    int64_t stop = cursorFirst(&stops, e.at);
    GapsAnswer gaps = plainActiveByGaps(entry, &before);
    if (gaps == gapsUnknown || (gaps == gapsBusy && !plain.stretchMarks.data[stop])) {
      before = plainActiveBefore(e.at, entry, &far);
    }
    if (far || (before && isWriter(before))) plainMarkDead(stop);
    plain.chainsChanged |= far || (before && isControl(before, icsDefLb));
    plain.nextChanged |= far || (before && isJump(before));
    plain.coverChanged |= far || (before && isControl(before, icsJmp));
    count++;
    return true;
  });
  // A chain that jumped to a dropped label goes on past its DefLb too: every
  // label left without a use lost its DefLbs.
  if (count > 0 && !plain.chainsChanged) {
    forEachControl(0, [](PlainCtl& e, int64_t) {
      if (isJumpKind(e.kind) && plainLabel(e.label) && !plainUsed[e.label]) plain.chainsChanged = true;
      return !plain.chainsChanged;
    });
  }
  return count;
}

// A cover takes records off the walk after a Jmp; the fold's stretch is
// marked (the comparison outcome it leaves may change), the dead results'
// stretches before the Jmp are not reached.
static int64_t skipPlain() {
  // Only a new Jmp or a DefLb gone moves a cover.
  if (!plain.coverChanged) return 0;
  plain.coverChanged = false;
  int64_t count = 0;
  PlainCtl* ctl = plainCtl();
  int64_t n = plainCtlCount();
  IcRecord* first = icFirst();
  int64_t records = icEnd() - first;
  PlainCursor barriers = plainCursor(plain.barriers);
  for (int64_t i = 0; i < n; i++) {
    int32_t p = ctl[i].at;
    if (ctl[i].kind != icsJmp || !plainOnWalk(p) || !plainLabel(ctl[i].label)) continue;
    // The next DefLb: the list's next entry that is one on the walk.
    int64_t k = i + 1;
    while (k < n && !(ctl[k].kind == icsDefLb && plainOnWalk(ctl[k].at))) k++;
    int64_t q = k < n ? ctl[k].at : records;
    if (q - p < 2) continue;
    int64_t covered = (q - p) - 2;
    IcRecord* r = first + p + 1;
    if (r->op == icNopFamily && r->opnd2 == icsNop && r->opnd1 == covered) continue;
    for (IcRecord* c = icStep(r); c < first + q; c = icStep(c)) plain.onWalk.data[c - first] = 0;
    if (i + 1 < n && ctl[i + 1].at == p + 1) ctl[i + 1].kind = ctlGone;  // the record the cover overwrites
    plainGapTouched(k);  // the entries it covers leave the walk
    r->op = icNopFamily;
    r->opnd1 = covered;
    r->opnd2 = icsNop;
    plainMarkFold(cursorLast(&barriers, p + 1));
    plain.chainsChanged = plain.nextChanged = true;
    count++;
  }
  return count;
}

// A cleared jump (and its comparison) joins two stretches of the dead
// results; the fold's stretch is marked for the comparison outcome it leaves.
static int64_t nextPlain() {
  // Only a record gone inactive or a jump changed brings a jump next to its label.
  if (!plain.nextChanged) return 0;
  plain.nextChanged = false;
  int64_t count = 0;
  PlainCtl* last = nullptr;
  PlainCursor barriers = plainCursor(plain.barriers), stops = plainCursor(plain.stops);
  PlainCtl* ctl = plainCtl();
  int64_t n = plainCtlCount();
  forEachControl(0, [&](PlainCtl& e, int64_t i) {
    if (e.kind == ctlCompare) {
      last = &e;
      return true;
    }
    if (!isJumpKind(e.kind)) return true;
    int64_t next = nextActiveEntry(i);
    if (next < 0 || next >= n || ctl[next].kind != icsDefLb || ctl[next].label != e.label) return true;
    IcRecord* p = icFirst() + e.at;
    if (e.kind == icsJcc && last) {
      icClear(icFirst() + last->at);
      last->kind = ctlGone;
      plainNoteFold(last->at);
      plainNoteDead(last->at);
      plainNoteInactive(last->at);
    }
    icClear(p);
    e.kind = ctlGone;
    plainMarkFold(cursorLast(&barriers, e.at));
    plainMarkDead(cursorFirst(&stops, e.at));
    plainNoteInactive(e.at);
    plain.jumpsChanged = true;
    count++;
    return true;
  });
  return count;
}

int64_t icThreadJumps(PassMode mode) { return mode == passPlain ? threadPlain() : threadIndexed(mode == passAll); }
int64_t icDropDeadLabels(PassMode mode) { return mode == passPlain ? dropPlain() : dropIndexed(mode == passAll); }
int64_t icSkipUnreachable(PassMode mode) { return mode == passPlain ? skipPlain() : skipIndexed(mode == passAll); }
int64_t icDropJumpToNext(PassMode mode) { return mode == passPlain ? nextPlain() : nextIndexed(mode == passAll); }
