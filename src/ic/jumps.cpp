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

struct WatchEntry {
  int32_t label;
  int32_t next;
  int32_t stamp;
};

static bool isLabel(IcOpt* opt, int64_t code) { return code > 0 && code < opt->jumps.labelCodes; }
static int32_t defOf(IcOpt* opt, int64_t label) { return isLabel(opt, label) ? opt->jumps.lblDef[label] : 0; }
static int32_t defPos(IcOpt* opt, int64_t label) { return opt->index.defLbs.pos[defOf(opt, label)]; }

// ---- blocks ----

static int32_t blockOf(IcOpt* opt, int64_t p) {
  OptIndex& ix = opt->index;
  JumpTables& jt = opt->jumps;
  int32_t i = posSetLast(&ix.defLbs, p);
  return i == 0 ? jt.entryBlock : i;
}
static int32_t blockStart(IcOpt* opt, int32_t b) { return b == 0 ? 0 : opt->index.defLbs.pos[b]; }
// The block after b, or -1.
static int32_t blockAfter(IcOpt* opt, int32_t b) {
  OptIndex& ix = opt->index;
  int32_t i = posSetFirst(&ix.defLbs, blockStart(opt, b) + 1);
  return i <= ix.defLbs.count ? i : -1;
}
static bool inLivePart(IcOpt* opt, int64_t p, int32_t b) {
  const int32_t* end = opt->jumps.blockEnd;
  return end[b] < 0 || p <= end[b];
}
static bool reached(IcOpt* opt, int32_t b) { return b == opt->jumps.entryBlock || opt->jumps.blockReached[b]; }

// A Jmp ends the live part of its block when its label has a DefLb (every
// pass passes over the others), and so does Ret.
static bool endsBlock(IcOpt* opt, int64_t p) {
  const IcRecord* r = icFirst(opt) + p;
  return isControl(r, icsRet) || (isControl(r, icsJmp) && defOf(opt, r->opnd3) != 0);
}

static void useCountAdd(IcOpt* opt, int64_t label, int32_t d) {
  JumpTables& jt = opt->jumps;
  jt.labelUses[label] += d;
  if (jt.labelUses[label] == 0 && !jt.zeroQueued[label]) {
    jt.zeroQueued[label] = 1;
    listAppend(&jt.zeroLabels, static_cast<int32_t>(label));
  }
}

static void blockInAdd(IcOpt* opt, int32_t b, int32_t d);

// The edge of a jump at p to label, from a reached block, counted d times (+1 or -1).
static void edgeCount(IcOpt* opt, int64_t p, int64_t label, int32_t d) {
  OptIndex& ix = opt->index;
  JumpTables& jt = opt->jumps;
  int32_t target = defOf(opt, label);
  if (target == 0) return;
  useCountAdd(opt, label, d);
  if (ix.defLbs.pos[target] > p) {
    blockInAdd(opt, target, d);
  } else if (!reached(opt, target)) {
    jt.backEdges += d;
  }
}

// Calls f(p, label) for each jump in the live part of block b.
template <typename F>
static void forEachLiveJump(IcOpt* opt, int32_t b, F&& f) {
  OptIndex& ix = opt->index;
  JumpTables& jt = opt->jumps;
  int32_t after = blockAfter(opt, b);
  int64_t last = jt.blockEnd[b] >= 0 ? jt.blockEnd[b] : (after >= 0 ? ix.defLbs.pos[after] - 1 : ix.records);
  for (int32_t j = posSetFirst(&ix.jumps, blockStart(opt, b)); ix.jumps.pos[j] <= last;
       j = posSetFirst(&ix.jumps, ix.jumps.pos[j] + 1))
    f(ix.jumps.pos[j], jt.jumpLabel[j]);
}

// The out-edges of block b counted d times; backward ones to unreached blocks
// by the reach they have when this runs.
static void blockEdges(IcOpt* opt, int32_t b, int32_t d) {
  JumpTables& jt = opt->jumps;
  forEachLiveJump(opt, b, [&](int64_t p, int64_t label) {
    int32_t t = defOf(opt, label);
    if (t != b) edgeCount(opt, p, label, d);
    else useCountAdd(opt, label, d);
  });
  if (jt.blockEnd[b] < 0) {
    int32_t next = blockAfter(opt, b);
    if (next >= 0) blockInAdd(opt, next, d);
  }
}

// The backward edges into block b from reached blocks, other than its own.
static int64_t backEdgesInto(IcOpt* opt, int32_t b) {
  OptIndex& ix = opt->index;
  JumpTables& jt = opt->jumps;
  int64_t n = 0;
  int64_t label = icFirst(opt)[blockStart(opt, b)].opnd3;
  if (b == 0 || !isLabel(opt, label)) return 0;
  for (int32_t j = jt.lblJumps[label]; j != 0; j = jt.jumpNext[j]) {
    int64_t p = ix.jumps.pos[j];
    int32_t from = blockOf(opt, p);
    if (from != b && p >= blockStart(opt, b) && reached(opt, from) && inLivePart(opt, p, from)) n++;
  }
  return n;
}

static void blockInAdd(IcOpt* opt, int32_t b, int32_t d) {
  JumpTables& jt = opt->jumps;
  bool was = jt.blockIn[b] > 0;
  jt.blockIn[b] += d;
  if (b != jt.entryBlock && was != (jt.blockIn[b] > 0)) listAppend(&jt.reachWork, b);
}

// Brings the reach of the blocks in reachWork up to date, with what follows.
static void reachSettle(IcOpt* opt) {
  JumpTables& jt = opt->jumps;
  while (jt.reachWork.data && jt.reachWork.len > 0) {
    jt.reachWork.len -= sizeof(int32_t);
    int32_t b;
    memcpy(&b, jt.reachWork.data + jt.reachWork.len, sizeof b);
    bool now = jt.blockIn[b] > 0;
    if (now == static_cast<bool>(jt.blockReached[b])) continue;
    if (!now) {
      blockEdges(opt, b, -1);
      jt.blockReached[b] = 0;
      jt.backEdges += backEdgesInto(opt, b);
    } else {
      jt.backEdges -= backEdgesInto(opt, b);
      jt.blockReached[b] = 1;
      blockEdges(opt, b, +1);
    }
  }
}

// The jumps at positions after p in block b's live part leave it (d = -1) or
// join it (d = +1), with its fall-through when it has no end.
static void liveTailCount(IcOpt* opt, int32_t b, int64_t from, int64_t to, int32_t d) {
  OptIndex& ix = opt->index;
  JumpTables& jt = opt->jumps;
  if (!reached(opt, b)) return;
  for (int32_t j = posSetFirst(&ix.jumps, from); ix.jumps.pos[j] <= to; j = posSetFirst(&ix.jumps, ix.jumps.pos[j] + 1)) {
    int64_t label = jt.jumpLabel[j];
    if (defOf(opt, label) == b) useCountAdd(opt, label, d);
    else edgeCount(opt, ix.jumps.pos[j], label, d);
  }
}

// The end record of block b from position from on (-1 none).
static int32_t endFrom(IcOpt* opt, int32_t b, int64_t from) {
  OptIndex& ix = opt->index;
  int32_t after = blockAfter(opt, b);
  int64_t limit = after >= 0 ? ix.defLbs.pos[after] : ix.records;
  for (int32_t s = posSetFirst(&ix.stops, from); ix.stops.pos[s] < limit; s = posSetFirst(&ix.stops, ix.stops.pos[s] + 1)) {
    if (endsBlock(opt, ix.stops.pos[s])) return ix.stops.pos[s];
  }
  return -1;
}

// Block b's end moved from old to now (either -1): its live part and fall-through follow.
static void blockEndMoved(IcOpt* opt, int32_t b, int64_t old, int64_t now) {
  OptIndex& ix = opt->index;
  JumpTables& jt = opt->jumps;
  int32_t after = blockAfter(opt, b);
  int64_t limit = after >= 0 ? ix.defLbs.pos[after] - 1 : ix.records;
  int64_t oldLast = old >= 0 ? old : limit, newLast = now >= 0 ? now : limit;
  jt.blockEnd[b] = static_cast<int32_t>(now);
  if (newLast < oldLast) liveTailCount(opt, b, newLast + 1, oldLast, -1);
  if (newLast > oldLast) liveTailCount(opt, b, oldLast + 1, newLast, +1);
  if (reached(opt, b) && after >= 0 && (old < 0) != (now < 0)) blockInAdd(opt, after, now < 0 ? +1 : -1);
}

// ---- labels' jump lists ----

static void listRemove(IcOpt* opt, int32_t j) {
  JumpTables& jt = opt->jumps;
  int64_t label = jt.jumpLabel[j];
  if (!isLabel(opt, label)) return;
  if (jt.jumpPrev[j]) {
    jt.jumpNext[jt.jumpPrev[j]] = jt.jumpNext[j];
  } else {
    jt.lblJumps[label] = jt.jumpNext[j];
  }
  if (jt.jumpNext[j]) jt.jumpPrev[jt.jumpNext[j]] = jt.jumpPrev[j];
  jt.jumpNext[j] = jt.jumpPrev[j] = 0;
  jt.jumpLabel[j] = 0;
}

static void listAdd(IcOpt* opt, int32_t j, int64_t label) {
  JumpTables& jt = opt->jumps;
  jt.jumpLabel[j] = static_cast<int32_t>(label);
  if (!isLabel(opt, label)) return;
  jt.jumpPrev[j] = 0;
  jt.jumpNext[j] = jt.lblJumps[label];
  if (jt.lblJumps[label]) jt.jumpPrev[jt.lblJumps[label]] = j;
  jt.lblJumps[label] = j;
}

void jumpTablesBuild(IcOpt* opt) {
  OptIndex& ix = opt->index;
  JumpTables& jt = opt->jumps;
  jt.labelCodes = ix.codes;
  jt.lblDef = optTakeZeroed<int32_t>(opt, jt.labelCodes);
  jt.lblJumps = optTakeZeroed<int32_t>(opt, jt.labelCodes);
  for (int32_t i = 1; i <= ix.defLbs.count; i++) {
    int64_t label = icFirst(opt)[ix.defLbs.pos[i]].opnd3;
    if (isLabel(opt, label)) jt.lblDef[label] = i;
  }
  int32_t jumps = ix.jumps.count + 2;
  jt.jumpNext = optTakeZeroed<int32_t>(opt, jumps);
  jt.jumpPrev = optTakeZeroed<int32_t>(opt, jumps);
  jt.jumpLabel = optTakeZeroed<int32_t>(opt, jumps);
  for (int32_t j = ix.jumps.count; j >= 1; j--) listAdd(opt, j, icFirst(opt)[ix.jumps.pos[j]].opnd3);
  int32_t blocks = ix.defLbs.count + 2;
  jt.entryBlock = ix.defLbs.count > 0 && ix.defLbs.pos[1] == 0 ? 1 : 0;
  jt.blockIn = optTakeZeroed<int32_t>(opt, blocks);
  jt.blockReached = optTakeZeroed<uint8_t>(opt, blocks);
  jt.blockEnd = optTakeArray<int32_t>(opt, blocks);
  for (int32_t b = 0; b < blocks; b++) jt.blockEnd[b] = -1;
  for (int32_t s = 1; s <= ix.stops.count; s++) {
    int32_t p = ix.stops.pos[s];
    int32_t b = blockOf(opt, p);
    if (jt.blockEnd[b] < 0 && endsBlock(opt, p)) jt.blockEnd[b] = p;
  }
  jt.labelUses = optTakeZeroed<int32_t>(opt, jt.labelCodes);
  jt.zeroQueued = optTakeZeroed<uint8_t>(opt, jt.labelCodes);
  jt.backEdges = 0;
  // Forward edges go to later blocks, so one sweep in order settles the reach.
  for (int32_t b = jt.entryBlock; b <= ix.defLbs.count; b = b == 0 ? 1 : b + 1) {
    if (b != jt.entryBlock && jt.blockIn[b] == 0) continue;
    jt.blockReached[b] = 1;
    blockEdges(opt, b, +1);
  }
  if (jt.reachWork.data) jt.reachWork.len = 0;
  jt.watchedIn = optTakeZeroed<int32_t>(opt, jt.labelCodes);
  jt.chainStamp = optTakeZeroed<int32_t>(opt, jt.labelCodes);
  jt.droppedIn = optTakeZeroed<int32_t>(opt, jt.labelCodes);
  jt.threadQueued = optTakeZeroed<uint8_t>(opt, jt.labelCodes);
  jt.chainMark = optTakeZeroed<int32_t>(opt, jt.labelCodes);
  jt.chainCount = 0;
  jt.watchHead = optTakeArray<int32_t>(opt, ix.records + 1);
  for (int32_t r = 0; r <= ix.records; r++) jt.watchHead[r] = -1;
  jt.memoStamp = optTakeZeroed<int32_t>(opt, ix.defLbs.count + 2);
  jt.memoFinal = optTakeArray<int32_t>(opt, ix.defLbs.count + 2);
  jt.memoStop = optTakeArray<int32_t>(opt, ix.defLbs.count + 2);
  jt.threadStamp = 0;
}

static void plainDefsMake(IcOpt* opt);
// A label with two DefLbs keeps every cycle plain.
bool jumpTablesAllowSparse(IcOpt* opt) {
  PlainLabels& lb = opt->labels;
  if (!lb.defMade) plainDefsMake(opt);
  return lb.unique;
}

void jumpTablesRelease(IcOpt* opt) {
  JumpTables& jt = opt->jumps;
  PlainLabels& lb = opt->labels;
  for (ByteBuf* list : {&lb.list, &lb.dropped, &jt.zeroLabels, &jt.threadLabels, &jt.watches, &jt.threadHeap,
                        &jt.skipQueue, &jt.nextQueue, &jt.reachWork, &jt.scratch, &jt.chainPath})
    ByteBuf_release(list);
}

// ---- notes ----

static void queueThread(IcOpt* opt, int64_t label);
static void watchFire(IcOpt* opt, int32_t r);

static void queueRecord(IcOpt* opt, ByteBuf* queue, uint8_t mark, int32_t r) {
  OptIndex& ix = opt->index;
  if (ix.recMarks[r] & mark) return;
  ix.recMarks[r] |= mark;
  listAppend(queue, r);
}

void jumpsNoteChange(IcOpt* opt, int32_t r, const RecShape& before, const RecShape& after) {
  OptIndex& ix = opt->index;
  JumpTables& jt = opt->jumps;
  if (!jt.lblDef) return;
  bool wasJump = shapeJump(before), isJmpNow = shapeJump(after);
  bool labelOnly = wasJump && isJmpNow && before.op == after.op && before.label != after.label;
  if (jt.watchHead[r] >= 0 && !(labelOnly && shapeIs(after, icsJcc))) watchFire(opt, r);
  if (wasJump) {
    int32_t j = posSetIndex(&ix.jumps, r);
    int32_t b = blockOf(opt, r);
    bool live = inLivePart(opt, r, b) && reached(opt, b);
    if (!isJmpNow) {
      // The jump is gone: its edge, and its end of the block when it was one.
      listRemove(opt, j);
      if (live) edgeCount(opt, r, before.label, -1);
      if (jt.blockEnd[b] == r) blockEndMoved(opt, b, r, endFrom(opt, b, r + 1));
    } else if (before.label != after.label) {
      listRemove(opt, j);
      listAdd(opt, j, after.label);
      if (live) {
        edgeCount(opt, r, before.label, -1);
        edgeCount(opt, r, after.label, +1);
      }
    }
    if (isJmpNow && shapeIs(before, icsJcc) && shapeIs(after, icsJmp)) {
      if (inLivePart(opt, r, b) && endsBlock(opt, r) && (jt.blockEnd[b] < 0 || r < jt.blockEnd[b]))
        blockEndMoved(opt, b, jt.blockEnd[b], r);
      queueRecord(opt, &jt.skipQueue, kMarkSkip, r);
    }
    if (isJmpNow && (before.label != after.label || before.op != after.op)) queueRecord(opt, &jt.nextQueue, kMarkNext, r);
  }
  if (shapeIs(before, icsDefLb) && !shapeIs(after, icsDefLb)) {
    // A label without uses goes: its block joins the one before, which reached
    // it only by falling through (its use counts stay as they are).
    int64_t label = before.label;
    int32_t b = posSetIndex(&ix.defLbs, r);
    int32_t into = blockOf(opt, r);
    if (isLabel(opt, label) && jt.lblDef[label] == b) {
      jt.lblDef[label] = 0;
      jt.droppedIn[label] = opt->cycle;
    }
    if (jt.blockEnd[into] < 0) jt.blockEnd[into] = jt.blockEnd[b];
    // Jmps to the label no longer end their blocks.
    if (isLabel(opt, label)) {
      for (int32_t j = jt.lblJumps[label]; j != 0; j = jt.jumpNext[j]) {
        int32_t p = ix.jumps.pos[j];
        int32_t jb = blockOf(opt, p);
        if (jt.blockEnd[jb] == p) blockEndMoved(opt, jb, p, endFrom(opt, jb, p + 1));
      }
    }
    if (after.onWalk) queueRecord(opt, &jt.skipQueue, kMarkSkip, r);
  }
  if (before.active && !after.active && after.onWalk) queueRecord(opt, &jt.nextQueue, kMarkNext, r);
  reachSettle(opt);
}

// ---- jump threading ----

static void queueThread(IcOpt* opt, int64_t label) {
  JumpTables& jt = opt->jumps;
  if (!isLabel(opt, label) || jt.threadQueued[label]) return;
  jt.threadQueued[label] = 1;
  listAppend(&jt.threadLabels, static_cast<int32_t>(label));
}

// A change at r reaches the labels whose chains stop at r or pass it.
static void watchFire(IcOpt* opt, int32_t r) {
  OptIndex& ix = opt->index;
  JumpTables& jt = opt->jumps;
  const WatchEntry* w = reinterpret_cast<const WatchEntry*>(jt.watches.data);
  for (int32_t i = jt.watchHead[r]; i >= 0; i = w[i].next) {
    int64_t label = w[i].label;
    if (w[i].stamp != jt.chainStamp[label]) continue;
    jt.chainStamp[label]++;
    queueThread(opt, label);
    // A jump after the running pass's position follows the change in this pass.
    if (jt.threadCurrent >= 0) {
      for (int32_t j = jt.lblJumps[label]; j != 0; j = jt.jumpNext[j]) {
        if (ix.jumps.pos[j] > jt.threadCurrent) heapPush<int32_t>(&jt.threadHeap, ix.jumps.pos[j]);
      }
    }
  }
  jt.watchHead[r] = -1;
}

static void watch(IcOpt* opt, int32_t r, int64_t label) {
  OptIndex& ix = opt->index;
  JumpTables& jt = opt->jumps;
  if (r < 0 || r >= ix.records) return;
  listAppend(&jt.watches, WatchEntry{static_cast<int32_t>(label), jt.watchHead[r], jt.chainStamp[label]});
  jt.watchHead[r] = static_cast<int32_t>(jt.watches.len / static_cast<int64_t>(sizeof(WatchEntry))) - 1;
}

// Where a chain from a label's DefLb leads: the last label it passed, where it
// stopped (-1 when it closed on itself), and the records it passed through
// (DefLbs and Jmps, for a chain that closed).
struct Chain {
  int64_t final;
  int32_t stop;
  bool closed;
};

static Chain followChain(IcOpt* opt, int64_t label) {
  OptIndex& ix = opt->index;
  JumpTables& jt = opt->jumps;
  jt.chainCount++;
  jt.chainPath.len = 0;
  Chain c{label, -1, false};
  int32_t q = defPos(opt, label);
  while (q < ix.records) {
    const IcRecord* p = icFirst(opt) + q;
    if (p->op != icNopFamily) {
      c.stop = q;
      break;
    }
    if (p->opnd2 == icsJmp) {
      int32_t next = defOf(opt, p->opnd3);
      listAppend(&jt.chainPath, q);
      if (next == 0) {
        c.stop = q;
        break;
      }
      q = ix.defLbs.pos[next];
      continue;
    }
    if (p->opnd2 != icsDefLb) {
      c.stop = q;
      break;
    }
    int64_t l = p->opnd3;
    int32_t def = defOf(opt, l);
    if (def == 0 || jt.chainMark[l] == jt.chainCount) {
      c.closed = def != 0;
      c.stop = def == 0 ? q : -1;
      break;
    }
    if (jt.memoStamp[def] == jt.threadStamp) {
      c.final = jt.memoFinal[def];
      c.stop = jt.memoStop[def];
      break;
    }
    jt.chainMark[l] = jt.chainCount;
    listAppend(&jt.chainPath, q);
    c.final = l;
    q = actFirst(opt, ix.walkNext[q]);
  }
  if (q >= ix.records && c.stop < 0 && !c.closed) c.stop = ix.records;
  if (!c.closed) {
    const int32_t* path = reinterpret_cast<const int32_t*>(jt.chainPath.data);
    for (int64_t i = 0, n = jt.chainPath.len / 4; i < n; i++) {
      const IcRecord* p = icFirst(opt) + path[i];
      if (!isControl(p, icsDefLb)) continue;
      int32_t def = defOf(opt, p->opnd3);
      jt.memoStamp[def] = jt.threadStamp;
      jt.memoFinal[def] = static_cast<int32_t>(c.final);
      jt.memoStop[def] = c.stop;
    }
  }
  return c;
}

// Threads the jump at p; true when its label changed.
static bool threadJump(IcOpt* opt, int32_t p) {
  JumpTables& jt = opt->jumps;
  int64_t label = icFirst(opt)[p].opnd3;
  if (defOf(opt, label) == 0) return false;
  Chain c = followChain(opt, label);
  // The label the jump goes to now is followed again when the record where
  // its chain stops changes; a chain that closes on itself (an endless loop)
  // when any record it passed changes, and in the next pass too while it moves.
  if (jt.watchedIn[c.final] != jt.threadStamp) {
    jt.watchedIn[c.final] = jt.threadStamp;
    jt.chainStamp[c.final]++;
    if (c.closed) {
      const int32_t* path = reinterpret_cast<const int32_t*>(jt.chainPath.data);
      for (int64_t i = 0, n = jt.chainPath.len / 4; i < n; i++) watch(opt, path[i], c.final);
    } else {
      watch(opt, c.stop, c.final);
    }
  }
  if (c.closed && c.final != label) queueThread(opt, c.final);
  if (c.final == label) return false;
  RecShape before = recShape(opt, p);
  icFirst(opt)[p].opnd3 = c.final;
  icNoteChange(opt, p, before);
  return true;
}

static int64_t threadIndexed(IcOpt* opt, bool full) {
  OptIndex& ix = opt->index;
  JumpTables& jt = opt->jumps;
  jt.threadStamp++;
  int64_t count = 0;
  if (jt.threadHeap.data) jt.threadHeap.len = 0;
  const int32_t* queued = reinterpret_cast<const int32_t*>(jt.threadLabels.data);
  for (int64_t i = 0, n = jt.threadLabels.data ? jt.threadLabels.len / 4 : 0; i < n; i++) {
    jt.threadQueued[queued[i]] = 0;
    if (!full)
      for (int32_t j = jt.lblJumps[queued[i]]; j != 0; j = jt.jumpNext[j]) heapPush<int32_t>(&jt.threadHeap, ix.jumps.pos[j]);
  }
  if (jt.threadLabels.data) jt.threadLabels.len = 0;
  if (full) {
    for (int32_t j = posSetFirst(&ix.jumps, 0); j <= ix.jumps.count; j = posSetFirst(&ix.jumps, ix.jumps.pos[j] + 1))
      heapPush<int32_t>(&jt.threadHeap, ix.jumps.pos[j]);
  }
  int32_t last = -1;
  while (!heapEmpty(jt.threadHeap)) {
    int32_t p = heapPop<int32_t>(&jt.threadHeap);
    if (p == last || !onWalk(opt, p) || !isJump(icFirst(opt) + p)) continue;
    last = p;
    jt.threadCurrent = p;
    count += threadJump(opt, p);
    jt.threadCurrent = -1;
  }
  return count;
}

// ---- label uses and dead labels ----

// Every label a jump in the live part of a block reachable from the entry
// names, by a walk of the whole block graph; for the cycles where a block is
// reachable only through a backward edge.
static uint8_t* usedByWalk(IcOpt* opt) {
  OptIndex& ix = opt->index;
  JumpTables& jt = opt->jumps;
  int64_t bytes = jt.labelCodes > 0 ? jt.labelCodes : 1;
  uint8_t* used = static_cast<uint8_t*>(aMalloc(bytes));
  memset(used, 0, static_cast<size_t>(bytes));
  int32_t blocks = ix.defLbs.count + 2;
  uint8_t* seen = static_cast<uint8_t*>(aMalloc(blocks));
  memset(seen, 0, static_cast<size_t>(blocks));
  if (jt.scratch.data) jt.scratch.len = 0;
  listAppend(&jt.scratch, jt.entryBlock);
  seen[jt.entryBlock] = 1;
  while (jt.scratch.len > 0) {
    jt.scratch.len -= 4;
    int32_t b;
    memcpy(&b, jt.scratch.data + jt.scratch.len, 4);
    auto reach = [&](int32_t t) {
      if (t >= 0 && !seen[t]) {
        seen[t] = 1;
        listAppend(&jt.scratch, t);
      }
    };
    forEachLiveJump(opt, b, [&](int64_t, int64_t label) {
      if (defOf(opt, label) == 0) return;
      used[label] = 1;
      reach(defOf(opt, label));
    });
    if (jt.blockEnd[b] < 0) reach(blockAfter(opt, b));
  }
  aFree(seen, blocks);
  return used;
}

static bool dropLabel(IcOpt* opt, int32_t def) {
  OptIndex& ix = opt->index;
  int32_t r = ix.defLbs.pos[def];
  RecShape before = recShape(opt, r);
  IcRecord* p = icFirst(opt) + r;
  p->opnd2 = 0;
  p->opnd3 = 0;
  icNoteChange(opt, r, before);
  return true;
}

static int64_t dropIndexed(IcOpt* opt, bool full) {
  OptIndex& ix = opt->index;
  JumpTables& jt = opt->jumps;
  int64_t count = 0;
  // Labels that fall to 0 while this pass drops others wait for the next one.
  ByteBuf zero = jt.zeroLabels;
  jt.zeroLabels = ByteBuf{};
  const int32_t* z = reinterpret_cast<const int32_t*>(zero.data);
  int64_t zeros = zero.data ? zero.len / 4 : 0;
  for (int64_t i = 0; i < zeros; i++) jt.zeroQueued[z[i]] = 0;
  if (full || jt.backEdges > 0) {
    uint8_t* used = jt.backEdges > 0 ? usedByWalk(opt) : nullptr;
    for (int32_t i = posSetFirst(&ix.defLbs, 0); i <= ix.defLbs.count; i = posSetFirst(&ix.defLbs, ix.defLbs.pos[i] + 1)) {
      int64_t label = icFirst(opt)[ix.defLbs.pos[i]].opnd3;
      bool isUsed = used ? isLabel(opt, label) && used[label] : isLabel(opt, label) && jt.labelUses[label] > 0;
      if (!isUsed) {
        count += dropLabel(opt, i);
      } else if (jt.labelUses[label] == 0 && !jt.zeroQueued[label]) {
        // Used only through a backward edge: looked at again by the next pass.
        jt.zeroQueued[label] = 1;
        listAppend(&jt.zeroLabels, static_cast<int32_t>(label));
      }
    }
    if (used) aFree(used, jt.labelCodes > 0 ? jt.labelCodes : 1);
  } else {
    for (int64_t i = 0; i < zeros; i++) {
      int32_t def = defOf(opt, z[i]);
      if (def != 0 && jt.labelUses[z[i]] == 0 && posSetLive(&ix.defLbs, def)) count += dropLabel(opt, def);
    }
  }
  ByteBuf_release(&zero);
  return count;
}

// ---- unreachable code ----

// Covers the records after the Jmp at p up to the next DefLb; true when it changed the cover.
// A label dropped in this cycle still has its DefLb for it: the pass sees the
// labels as the cycle found them.
static bool coverAfter(IcOpt* opt, int32_t p) {
  OptIndex& ix = opt->index;
  JumpTables& jt = opt->jumps;
  const IcRecord* jmp = icFirst(opt) + p;
  if (!isControl(jmp, icsJmp)) return false;
  if (defOf(opt, jmp->opnd3) == 0 && !(isLabel(opt, jmp->opnd3) && jt.droppedIn[jmp->opnd3] == opt->cycle)) return false;
  int64_t q = ix.defLbs.pos[posSetFirst(&ix.defLbs, p + 1)];
  if (q > ix.records) q = ix.records;
  if (q - p < 2) return false;
  int64_t covered = (q - p) - 2;
  IcRecord* r = icFirst(opt) + p + 1;
  if (r->op == icNopFamily && r->opnd2 == icsNop && r->opnd1 == covered) return false;
  RecShape before = recShape(opt, p + 1);
  r->op = icNopFamily;
  r->opnd1 = covered;
  r->opnd2 = icsNop;
  icNoteChange(opt, p + 1, before);
  icNoteCover(opt, p + 1);
  queueRecord(opt, &jt.nextQueue, kMarkNext, p);  // its next active record is the DefLb now
  return true;
}

// Takes a pass's queue of records, each resolved by `resolve` to the record
// the pass looks at (or -1), in the order of the walk without repeats.
static void takeQueue(IcOpt* opt, ByteBuf* queue, uint8_t mark, ByteBuf* into, int32_t (*resolve)(IcOpt*, int32_t)) {
  OptIndex& ix = opt->index;
  *into = *queue;
  *queue = ByteBuf{};
  int32_t* q = reinterpret_cast<int32_t*>(into->data);
  int64_t n = into->data ? into->len / 4 : 0;
  for (int64_t i = 0; i < n; i++) {
    ix.recMarks[q[i]] &= static_cast<uint8_t>(~mark);
    q[i] = onWalk(opt, q[i]) ? resolve(opt, q[i]) : -1;
  }
  std::sort(q, q + n);
  into->len = (std::unique(q, q + n) - q) * 4;
}

// A dropped DefLb or a record that went inactive: the jump before it, if any.
static int32_t jumpAtOrBefore(IcOpt* opt, int32_t r) {
  if (!isJump(icFirst(opt) + r)) r = actLast(opt, r);
  return r >= 0 && isJump(icFirst(opt) + r) ? r : -1;
}

// Calls visit for every jump (full) or for the jumps that the queue holds,
// taking the marks off; returns the sum of what it gives.
static int64_t overJumps(IcOpt* opt, bool full, ByteBuf* pending, uint8_t mark, int64_t (*visit)(IcOpt*, int32_t)) {
  OptIndex& ix = opt->index;
  int64_t count = 0;
  ByteBuf queue;
  takeQueue(opt, pending, mark, &queue, jumpAtOrBefore);
  if (full) {
    for (int32_t j = posSetFirst(&ix.jumps, 0); j <= ix.jumps.count; j = posSetFirst(&ix.jumps, ix.jumps.pos[j] + 1)) {
      if (onWalk(opt, ix.jumps.pos[j])) count += visit(opt, ix.jumps.pos[j]);
    }
  } else {
    const int32_t* q = reinterpret_cast<const int32_t*>(queue.data);
    for (int64_t i = 0, n = queue.data ? queue.len / 4 : 0; i < n; i++) {
      if (q[i] >= 0 && onWalk(opt, q[i])) count += visit(opt, q[i]);
    }
  }
  ByteBuf_release(&queue);
  return count;
}

static int64_t skipIndexed(IcOpt* opt, bool full) {
  JumpTables& jt = opt->jumps;
  return overJumps(opt, full, &jt.skipQueue, kMarkSkip, [](IcOpt* opt, int32_t p) -> int64_t { return coverAfter(opt, p); });
}

// ---- jumps to the next record ----

static bool clearIfNext(IcOpt* opt, int32_t p) {
  OptIndex& ix = opt->index;
  IcRecord* jump = icFirst(opt) + p;
  if (!isJump(jump)) return false;
  int32_t next = actFirst(opt, ix.walkNext[p]);
  if (next >= ix.records || !isControl(icFirst(opt) + next, icsDefLb) || icFirst(opt)[next].opnd3 != jump->opnd3)
    return false;
  bool conditional = jump->opnd2 == icsJcc;
  int32_t last = ix.compares.pos[posSetLast(&ix.compares, p - 1)];
  if (conditional && last >= 0) {
    RecShape before = recShape(opt, last);
    icClear(icFirst(opt) + last);
    icNoteChange(opt, last, before);
  }
  RecShape before = recShape(opt, p);
  icClear(jump);
  icNoteChange(opt, p, before);
  return true;
}

static int64_t nextIndexed(IcOpt* opt, bool full) {
  JumpTables& jt = opt->jumps;
  compareKillsDefer(opt, true);
  int64_t count =
      overJumps(opt, full, &jt.nextQueue, kMarkNext, [](IcOpt* opt, int32_t p) -> int64_t { return clearIfNext(opt, p); });
  compareKillsDefer(opt, false);
  return count;
}

// ---- the plain passes ----

// The labels as this cycle found them, made by the threading pass: per label
// the entry of its DefLb in the control list, -1 none.
void plainJumpTablesBuild(IcOpt* opt) {
  PlainLabels& lb = opt->labels;
  lb.codes = opCount(opt);
  lb.def = optTakeArray<int32_t>(opt, lb.codes);
  lb.used = optTakeArray<uint8_t>(opt, lb.codes);
  lb.walked = optTakeArray<uint8_t>(opt, lb.codes);
  lb.memoPass = optTakeZeroed<int32_t>(opt, lb.codes);
  lb.memoFinal = optTakeArray<int32_t>(opt, lb.codes);
  lb.mark = optTakeZeroed<int32_t>(opt, lb.codes);
  lb.pass = lb.chain = 0;
}

void plainJumpTablesRelease(IcOpt* opt) {
  PlainLabels& lb = opt->labels;
  for (void* a : {static_cast<void*>(lb.def), static_cast<void*>(lb.used), static_cast<void*>(lb.walked),
                  static_cast<void*>(lb.memoPass), static_cast<void*>(lb.memoFinal), static_cast<void*>(lb.mark)})
    optGiveBack(opt, a);
  ByteBuf_release(&lb.list);
  ByteBuf_release(&lb.dropped);
  lb = PlainLabels{};
}

// The DefLb of each label, from the control list once the first fold pass
// made it; the last one of a label counts. Before that (an index from the
// first cycle) a walk of the IC finds only whether a label has two.
static void plainDefsMake(IcOpt* opt) {
  PlainLists& plain = opt->plain;
  PlainLabels& lb = opt->labels;
  for (int64_t l = 0; l < lb.codes; l++) lb.def[l] = -1;
  lb.unique = true;
  auto note = [&](int64_t label, int64_t at) {
    if (label <= 0 || label >= lb.codes) return;
    if (lb.def[label] >= 0) lb.unique = false;
    lb.def[label] = static_cast<int32_t>(at);
  };
  if (!plain.built) {
    for (IcRecord *p = icFirst(opt), *end = icEnd(opt); p < end; p = icStep(p)) {
      if (isControl(p, icsDefLb)) note(p->opnd3, 0);
    }
    for (int64_t l = 0; l < lb.codes; l++) lb.def[l] = -1;
    return;
  }
  PlainCtl* ctl = plainCtl(&plain);
  for (int64_t i = 0, n = plainCtlCount(&plain); i < n; i++) {
    if (ctl[i].kind == icsDefLb && plainOnWalk(&plain, ctl[i].at)) note(ctl[i].label, i);
  }
  lb.defMade = true;
}

static bool plainLabel(IcOpt* opt, int64_t code) { return code > 0 && code < opt->labels.codes && opt->labels.def[code] >= 0; }

// The entry after entry i that holds the next active record on the walk:
// -1 when an active record of no entry stands before it, the count of
// entries when none does.
static int64_t nextActiveEntry(IcOpt* opt, int64_t i) {
  PlainLists& plain = opt->plain;
  PlainCtl* ctl = plainCtl(&plain);
  int64_t n = plainCtlCount(&plain);
  do {
    i = plainCtlNext(opt, i);
  } while (i >= 0 && i < n && ctl[i].kind == ctlGone);
  return i;
}

// The last label of the chain from label's DefLb, as the threading pass
// follows it, from entry to entry of the control list.
static int64_t plainFollow(IcOpt* opt, int64_t label) {
  PlainLists& plain = opt->plain;
  PlainLabels& lb = opt->labels;
  lb.chain++;
  lb.list.len = 0;
  int64_t final = label;
  bool closed = false;
  PlainCtl* ctl = plainCtl(&plain);
  int64_t n = plainCtlCount(&plain);
  for (int64_t i = lb.def[label]; i >= 0 && i < n;) {
    const PlainCtl& e = ctl[i];
    if (e.kind == icsJmp) {
      if (!plainLabel(opt, e.label)) break;
      i = lb.def[e.label];
      continue;
    }
    if (e.kind != icsDefLb || !plainLabel(opt, e.label)) break;
    int64_t l = e.label;
    if (lb.mark[l] == lb.chain) {
      closed = true;  // the chain has closed on itself
      break;
    }
    if (lb.memoPass[l] == lb.pass) {
      final = lb.memoFinal[l];
      break;
    }
    lb.mark[l] = lb.chain;
    listAppend(&lb.list, static_cast<int32_t>(l));
    final = l;
    i = nextActiveEntry(opt, i);
  }
  if (!closed) {
    const int32_t* seen = reinterpret_cast<const int32_t*>(lb.list.data);
    for (int64_t i = 0, k = lb.list.data ? lb.list.len / 4 : 0; i < k; i++) {
      lb.memoPass[seen[i]] = lb.pass;
      lb.memoFinal[seen[i]] = static_cast<int32_t>(final);
    }
  }
  return final;
}

// The entries of the control list the walk still visits, in order, from index from.
template <typename F>
static void forEachControl(IcOpt* opt, int64_t from, F&& f) {
  PlainLists& plain = opt->plain;
  PlainCtl* ctl = plainCtl(&plain);
  for (int64_t i = from, n = plainCtlCount(&plain); i < n; i++) {
    if (!ctlListed(ctl[i].kind) || !plainOnWalk(&plain, ctl[i].at)) continue;
    if (!f(ctl[i], i)) return;
  }
}

static bool isJumpKind(uint8_t kind) { return kind == icsJmp || kind == icsJcc; }

// Threading changes nothing that another plain pass must look at again: a
// jump's label is read afresh by every pass that reads it.
static int64_t threadPlain(IcOpt* opt) {
  PlainLists& plain = opt->plain;
  PlainLabels& lb = opt->labels;
  // The labels as this cycle finds them: made once, then without those dropped last cycle.
  if (!lb.defMade) plainDefsMake(opt);
  const int32_t* dropped = reinterpret_cast<const int32_t*>(lb.dropped.data);
  for (int64_t i = 0, n = lb.dropped.data ? lb.dropped.len / 4 : 0; i < n; i++) lb.def[dropped[i]] = -1;
  if (lb.dropped.data) lb.dropped.len = 0;
  // With no record gone inactive and no jump changed since, every chain stops where it did.
  if (!plain.chainsChanged) return 0;
  plain.chainsChanged = false;
  lb.pass++;
  int64_t count = 0;
  bool changed = false;
  forEachControl(opt, 0, [&](PlainCtl& e, int64_t) {
    if (!isJumpKind(e.kind) || !plainLabel(opt, e.label)) return true;
    int64_t final = plainFollow(opt, e.label);
    if (final != e.label) {
      icFirst(opt)[e.at].opnd3 = final;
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
static void usesPlain(IcOpt* opt) {
  PlainLists& plain = opt->plain;
  PlainLabels& lb = opt->labels;
  memset(lb.used, 0, static_cast<size_t>(lb.codes));
  memset(lb.walked, 0, static_cast<size_t>(lb.codes));
  lb.list.len = 0;
  // A walk from entry `from`; own is the entry of the record it starts at, -1 none.
  auto walk = [&](int64_t from, int64_t own) {
    forEachControl(opt, from, [&](PlainCtl& e, int64_t i) {
      if (isJumpKind(e.kind)) {
        if (!plainLabel(opt, e.label)) return true;
        int64_t l = e.label;
        lb.used[l] = 1;
        if (!lb.walked[l]) {
          lb.walked[l] = 1;
          listAppend(&lb.list, lb.def[l]);
        }
        return e.kind != icsJmp;
      }
      if (e.kind == icsRet) return false;
      if (e.kind == icsDefLb && i != own && plainLabel(opt, e.label) && lb.def[e.label] == i) {
        if (lb.walked[e.label]) return false;  // its code is walked from its own start
        lb.walked[e.label] = 1;
      }
      return true;
    });
  };
  walk(0, plainCtlCount(&plain) > 0 && plainCtl(&plain)[0].at == 0 ? 0 : -1);
  while (lb.list.len > 0) {
    lb.list.len -= 4;
    int32_t from;
    memcpy(&from, lb.list.data + lb.list.len, 4);
    walk(from, from);
  }
}

// A dropped label joins two stretches of the fold, and the writer before it
// may find another next active record.
static int64_t dropPlain(IcOpt* opt) {
  PlainLists& plain = opt->plain;
  PlainLabels& lb = opt->labels;
  // With no jump changed since the last drops, every label left is still used.
  if (!plain.jumpsChanged) return 0;
  plain.jumpsChanged = false;
  usesPlain(opt);
  int64_t count = 0;
  PlainCursor barriers = plainCursor(plain.barriers), stops = plainCursor(plain.stops);
  forEachControl(opt, 0, [&](PlainCtl& e, int64_t entry) {
    if (e.kind != icsDefLb || !plainLabel(opt, e.label) || lb.used[e.label]) return true;
    IcRecord* p = icFirst(opt) + e.at;
    p->opnd2 = 0;
    p->opnd3 = 0;
    e.kind = ctlGone;
    if (lb.def[e.label] == entry) listAppend(&lb.dropped, e.label);
    plainBarrierGone(&plain, cursorLast(&barriers, e.at));
    // A chain that stepped onto the DefLb from one before it now goes on; a
    // cover after a Jmp before it now reaches further; the writer before it
    // finds another next active record. The gaps tell most of it; a record
    // that no entry holds is no DefLb and no jump, and when the stretch of
    // the dead results is marked already, whether it is a writer does not matter.
    bool far = false;
    const IcRecord* before = nullptr;
    int64_t stop = cursorFirst(&stops, e.at);
    GapsAnswer gaps = plainActiveByGaps(opt, entry, &before);
    if (gaps == gapsUnknown || (gaps == gapsBusy && !plain.stretchMarks.data[stop])) {
      before = plainActiveBefore(opt, e.at, entry, &far);
    }
    if (far || (before && isWriter(before))) plainMarkDead(&plain, stop);
    plain.chainsChanged |= far || (before && isControl(before, icsDefLb));
    plain.nextChanged |= far || (before && isJump(before));
    plain.coverChanged |= far || (before && isControl(before, icsJmp));
    count++;
    return true;
  });
  // A chain that jumped to a dropped label goes on past its DefLb too: every
  // label left without a use lost its DefLbs.
  if (count > 0 && !plain.chainsChanged) {
    forEachControl(opt, 0, [&](PlainCtl& e, int64_t) {
      if (isJumpKind(e.kind) && plainLabel(opt, e.label) && !lb.used[e.label]) plain.chainsChanged = true;
      return !plain.chainsChanged;
    });
  }
  return count;
}

// A cover takes records off the walk after a Jmp; the fold's stretch is
// marked (the comparison outcome it leaves may change), the dead results'
// stretches before the Jmp are not reached.
static int64_t skipPlain(IcOpt* opt) {
  PlainLists& plain = opt->plain;
  // Only a new Jmp or a DefLb gone moves a cover.
  if (!plain.coverChanged) return 0;
  plain.coverChanged = false;
  int64_t count = 0;
  PlainCtl* ctl = plainCtl(&plain);
  int64_t n = plainCtlCount(&plain);
  IcRecord* first = icFirst(opt);
  int64_t records = icEnd(opt) - first;
  PlainCursor barriers = plainCursor(plain.barriers);
  for (int64_t i = 0; i < n; i++) {
    int32_t p = ctl[i].at;
    if (ctl[i].kind != icsJmp || !plainOnWalk(&plain, p) || !plainLabel(opt, ctl[i].label)) continue;
    // The next DefLb: the list's next entry that is one on the walk.
    int64_t k = i + 1;
    while (k < n && !(ctl[k].kind == icsDefLb && plainOnWalk(&plain, ctl[k].at))) k++;
    int64_t q = k < n ? ctl[k].at : records;
    if (q - p < 2) continue;
    int64_t covered = (q - p) - 2;
    IcRecord* r = first + p + 1;
    if (r->op == icNopFamily && r->opnd2 == icsNop && r->opnd1 == covered) continue;
    for (IcRecord* c = icStep(r); c < first + q; c = icStep(c)) plain.onWalk.data[c - first] = 0;
    if (i + 1 < n && ctl[i + 1].at == p + 1) ctl[i + 1].kind = ctlGone;  // the record the cover overwrites
    plainGapTouched(&plain, k);  // the entries it covers leave the walk
    r->op = icNopFamily;
    r->opnd1 = covered;
    r->opnd2 = icsNop;
    plainMarkFold(&plain, cursorLast(&barriers, p + 1));
    plain.chainsChanged = plain.nextChanged = true;
    count++;
  }
  return count;
}

// A cleared jump (and its comparison) joins two stretches of the dead
// results; the fold's stretch is marked for the comparison outcome it leaves.
static int64_t nextPlain(IcOpt* opt) {
  PlainLists& plain = opt->plain;
  // Only a record gone inactive or a jump changed brings a jump next to its label.
  if (!plain.nextChanged) return 0;
  plain.nextChanged = false;
  int64_t count = 0;
  PlainCtl* last = nullptr;
  PlainCursor barriers = plainCursor(plain.barriers), stops = plainCursor(plain.stops);
  PlainCtl* ctl = plainCtl(&plain);
  int64_t n = plainCtlCount(&plain);
  forEachControl(opt, 0, [&](PlainCtl& e, int64_t i) {
    if (e.kind == ctlCompare) {
      last = &e;
      return true;
    }
    if (!isJumpKind(e.kind)) return true;
    int64_t next = nextActiveEntry(opt, i);
    if (next < 0 || next >= n || ctl[next].kind != icsDefLb || ctl[next].label != e.label) return true;
    IcRecord* p = icFirst(opt) + e.at;
    if (e.kind == icsJcc && last) {
      icClear(icFirst(opt) + last->at);
      last->kind = ctlGone;
      plainNoteFold(&plain, last->at);
      plainNoteDead(&plain, last->at);
      plainNoteInactive(opt, last->at);
    }
    icClear(p);
    e.kind = ctlGone;
    plainMarkFold(&plain, cursorLast(&barriers, e.at));
    plainMarkDead(&plain, cursorFirst(&stops, e.at));
    plainNoteInactive(opt, e.at);
    plain.jumpsChanged = true;
    count++;
    return true;
  });
  return count;
}

int64_t icThreadJumps(IcOpt* opt, PassMode mode) {
  return mode == passPlain ? threadPlain(opt) : threadIndexed(opt, mode == passAll);
}
int64_t icDropDeadLabels(IcOpt* opt, PassMode mode) {
  return mode == passPlain ? dropPlain(opt) : dropIndexed(opt, mode == passAll);
}
int64_t icSkipUnreachable(IcOpt* opt, PassMode mode) {
  return mode == passPlain ? skipPlain(opt) : skipIndexed(opt, mode == passAll);
}
int64_t icDropJumpToNext(IcOpt* opt, PassMode mode) {
  return mode == passPlain ? nextPlain(opt) : nextIndexed(opt, mode == passAll);
}
