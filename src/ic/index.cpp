// The index of the IC for the optimizer's passes: the walk with its active
// records, the kinds of record (stops, labels, barriers of the fold pass,
// comparisons, jumps) and, per code that some record sets, the records that
// name it. Records only ever lose kinds and names (with two exceptions,
// handled by nameMove and the extra names), so every set is sorted once and
// steps over its lost members with union-find links.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "base/base.h"
#include "ic/optimize.h"

// ---- arrays of one icOptimize ----

// Every array the index and the passes' tables take, given back together.
struct OptBlock {
  void* data;
  // Kept because aFree is given the size as well as the pointer; it is the size after rounding up,
  // not the one the caller asked for.
  int64_t bytes;
};

// A request below 8 bytes, zero included, is raised to 8, so an array for no elements still gets a
// block and an entry in the list. The list itself is set up on the first call.
void* optTake(IcOpt* opt, int64_t bytes) {
  if (bytes < 8) bytes = 8;
  if (!opt->blocks.data) ByteBuf_init(&opt->blocks, kListCapacity);
  OptBlock b{aMalloc(bytes), bytes};
  ByteBuf_append(&opt->blocks, &b, sizeof b);
  return b.data;
}

// Searches from the newest entry back, so a block taken lately is found soon. Null, or a pointer
// the list does not hold, changes nothing.
void optGiveBack(IcOpt* opt, void* block) {
  if (!block) return;
  OptBlock* b = reinterpret_cast<OptBlock*>(opt->blocks.data);
  int64_t n = opt->blocks.len / static_cast<int64_t>(sizeof(OptBlock));
  for (int64_t i = n - 1; i >= 0; i--) {
    if (b[i].data != block) continue;
    aFree(b[i].data, b[i].bytes);
    // The last entry fills the hole, so the list is not in the order of taking afterwards.
    b[i] = b[n - 1];
    opt->blocks.len -= static_cast<int64_t>(sizeof(OptBlock));
    return;
  }
}

// Pointers into the blocks that other tables still hold dangle after this; they are not reset
// here.
void optGiveAllBack(IcOpt* opt) {
  const OptBlock* b = reinterpret_cast<const OptBlock*>(opt->blocks.data);
  for (int64_t i = 0, n = opt->blocks.len / static_cast<int64_t>(sizeof(OptBlock)); i < n; i++) aFree(b[i].data, b[i].bytes);
  ByteBuf_release(&opt->blocks);
}

// ---- union-find ----

static inline int32_t ufFind(int32_t* parent, int32_t i) {
  while (parent[i] != i) {
    // Points each visited link at its grandparent, so later searches get shorter: with 3 -> 4 -> 5
    // -> 5, a search from 3 leaves parent[3] = 5. The loop ends because a root is its own parent.
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

// ---- sets of positions ----

static void posSetMake(IcOpt* opt, PosSet* s, const int32_t* positions, int32_t count) {
  s->count = count;
  // Two slots more than members: slot 0 and slot count + 1 are sentinels, and the members take
  // slots 1 to count.
  s->pos = optTakeArray<int32_t>(opt, count + 2);
  s->fwd = optTakeArray<int32_t>(opt, count + 2);
  s->bwd = optTakeArray<int32_t>(opt, count + 2);
  // The sentinels stay roots, so a search past either end stops on a slot whose position is -1 or
  // INT32_MAX, and loops that compare positions need no extra bounds test.
  s->pos[0] = -1;
  s->pos[count + 1] = INT32_MAX;
  if (count > 0) memcpy(s->pos + 1, positions, static_cast<size_t>(count) * sizeof(int32_t));
  for (int32_t i = 0; i < count + 2; i++) s->fwd[i] = s->bwd[i] = i;
}

// Returns a slot, not a position; count + 1 means none. With positions 4, 9, 15 and y = 5 the
// binary search gives slot 2; if 9 was killed, its forward link leads on to slot 3, position 15.
int32_t posSetFirst(PosSet* s, int64_t y) {
  int32_t i = static_cast<int32_t>(std::lower_bound(s->pos + 1, s->pos + s->count + 1, y) - s->pos);
  return ufFind(s->fwd, i);
}

// The mirror of posSetFirst, with y itself included: for positions 4, 9, 15, y = 9 gives slot 2
// and y = 3 gives slot 0, whose position is -1.
int32_t posSetLast(PosSet* s, int64_t y) {
  int32_t i = static_cast<int32_t>(std::upper_bound(s->pos + 1, s->pos + s->count + 1, y) - s->pos) - 1;
  return ufFind(s->bwd, i);
}

// Finds the slot of y whether it is live or dead, or -1. jumpsNoteChange needs the dead case: it
// looks up a jump's slot after noteShapes has killed it.
int32_t posSetIndex(const PosSet* s, int64_t y) {
  const int32_t* at = std::lower_bound(s->pos + 1, s->pos + s->count + 1, y);
  return at < s->pos + s->count + 1 && *at == y ? static_cast<int32_t>(at - s->pos) : -1;
}

// Only the links change; the position stays in pos, which keeps the array sorted for the binary
// searches. The slot must be between 1 and count, or a sentinel would link out of the array.
void posSetKillAt(PosSet* s, int32_t i) {
  s->fwd[i] = i + 1;
  s->bwd[i] = i - 1;
}

static void posSetKill(PosSet* s, int64_t y) {
  int32_t i = posSetIndex(s, y);
  // A position that is not a member, or is dead already, is passed over.
  if (i > 0 && posSetLive(s, i)) posSetKillAt(s, i);
}

// While deferring is on, noteShapes lists lost comparisons instead of killing them, so a pass such
// as nextIndexed goes on finding the comparisons that stood when it began. Turning it off carries
// out the listed kills.
void compareKillsDefer(IcOpt* opt, bool defer) {
  OptIndex& ix = opt->index;
  ix.compareDefer = defer;
  // The flag has changed by now; without a buffer no kill was ever put off, so there is nothing to
  // carry out.
  if (defer || !ix.comparesDeferred.data) return;
  const int32_t* at = reinterpret_cast<const int32_t*>(ix.comparesDeferred.data);
  for (int64_t i = 0, n = ix.comparesDeferred.len / static_cast<int64_t>(sizeof(int32_t)); i < n; i++)
    posSetKill(&ix.compares, at[i]);
  ix.comparesDeferred.len = 0;
}

// ---- the walk ----

int32_t actFirst(const IcOpt* opt, int32_t r) { return ufFind(opt->index.actFwd, r); }

// The backward links are shifted by one: record r has slot r + 1, and slot 0 stands for no record.
// When nothing active is at or before r the search ends at slot 0 and the result is -1.
int32_t actLast(const IcOpt* opt, int32_t r) { return ufFind(opt->index.actBwd, r + 1) - 1; }

// Links the record to its neighbours on the walk, not to r + 1 and r - 1, because the numbers
// between may belong to covered records. A walkPrev of -1 gives slot 0, the root for none.
static void walkSetInactive(OptIndex* ix, int32_t r) {
  ix->actFwd[r] = ix->walkNext[r];
  ix->actBwd[r + 1] = ix->walkPrev[r] + 1;
}

// ---- shapes ----

RecShape recShape(const IcOpt* opt, int32_t r) {
  RecShape s{};
  const IcRecord* p = icFirst(opt) + r;
  s.onWalk = onWalk(opt, r);
  // A record off the walk has an empty shape: no names, no label, not active. That is how
  // icNoteCover makes a covered record lose its kinds and names although its contents stay.
  if (!s.onWalk) return s;
  s.active = !isInactive(p);
  if (p->op != icNopFamily) {
    s.op = p->op;
    // Only positive operands name a code; zero and negative ones leave dest at 0 or are left out
    // of the reads.
    s.dest = p->opnd1 > 0 ? p->opnd1 : 0;
    for (int64_t w : {p->opnd2, p->opnd3, p->opnd4}) {
      if (w > 0) s.reads[s.readCount++] = w;
    }
    return s;
  }
  // Control kinds are added to kShapeControl, so a single op field tells both ordinary operations
  // and control records apart.
  s.op = kShapeControl + p->opnd2;
  if (p->opnd2 == icsDefLb || p->opnd2 == icsJmp || p->opnd2 == icsJcc) s.label = p->opnd3;
  if (p->opnd2 == icsSysFn || p->opnd2 == icsSysFnP) {
    IcRecord* call = icFirst(opt) + r;
    s.dest = p->opnd3 > 0 ? p->opnd3 : 0;
    int64_t n = icCallArgCount(call);
    // The bound keeps a shape to at most kIcMaxCallArgs call arguments; the seen and named arrays
    // of this file are sized by the same number plus one for the destination.
    for (int64_t i = 0; i < n && i < kIcMaxCallArgs; i++) {
      if (icCallArgs(call)[i] > 0) s.reads[s.readCount++] = icCallArgs(call)[i];
    }
  }
  return s;
}

// How a shape names code.
static uint8_t shapeFlags(const RecShape& s, int64_t code) {
  // A record that reads and sets the same code gets both flags. Callers pass positive codes: 0
  // would match the dest of a shape that sets nothing.
  uint8_t f = s.dest == code ? nameDefines : 0;
  for (int32_t i = 0; i < s.readCount; i++) {
    if (s.reads[i] == code) f |= nameReads;
  }
  return f;
}

// ---- name lists ----

static int32_t listLow(const OptIndex& ix, int64_t code) { return ix.nameStart[code]; }
// Each list lies between two sentinels. Three names from start 10 take 11 to 13, with low 10 and
// high 14, and the next list starts at 15. A code without a list has high below low, so callers
// ask nameListed first.
static int32_t listHigh(const OptIndex& ix, int64_t code) { return ix.nameStart[code + 1] - 1; }

// The first entry of code whose record is at or after y (the high sentinel if none).
static int32_t entryAtOrAfter(const OptIndex& ix, int64_t code, int64_t y) {
  // Searches between the sentinels and may land on a dead entry; callers follow the links or test
  // the flags from there.
  int32_t lo = listLow(ix, code) + 1, hi = listHigh(ix, code);
  return static_cast<int32_t>(std::lower_bound(ix.entRec + lo, ix.entRec + hi, y) - ix.entRec);
}

static bool entryLive(const OptIndex& ix, int32_t e) { return ix.entFlags[e] != 0; }

// Takes the entry out of all three chains: forward over live names, backward over definitions,
// backward over names. Zero flags are what entryLive tests.
static void entryKill(OptIndex& ix, int32_t e) {
  ix.entFlags[e] = 0;
  ix.entFwd[e] = e + 1;
  ix.entBwdDef[e] = e - 1;
  ix.entBwdNamed[e] = e - 1;
}

// The live entry of code for record r in the list proper, or -1.
static int32_t entryOf(const OptIndex& ix, int64_t code, int32_t r) {
  // More than one entry can carry the same record, since nameMove gives dead entries the new place
  // too; the loop passes over those to the live one.
  for (int32_t e = entryAtOrAfter(ix, code, r), high = listHigh(ix, code); e < high && ix.entRec[e] == r; e++) {
    if (entryLive(ix, e)) return e;
  }
  return -1;
}

static NameExtra* extraAt(const OptIndex& ix, int32_t i) { return reinterpret_cast<NameExtra*>(ix.extras.data) + i; }

// Extras of a code form a chain of indices ended by -1. Those with flags 0 are dead and stay in
// the chain.
static int32_t extraOf(const OptIndex& ix, int64_t code, int32_t r) {
  if (!ix.extraHead) return -1;
  for (int32_t i = ix.extraHead[code]; i >= 0; i = extraAt(ix, i)->next) {
    if (extraAt(ix, i)->rec == r && extraAt(ix, i)->flags) return i;
  }
  return -1;
}

static void extraAdd(IcOpt* opt, int64_t code, int32_t r, uint8_t flags) {
  OptIndex& ix = opt->index;
  // The heads are made with the first extra, so a run that never needs one pays only for the null
  // test in the queries.
  if (!ix.extraHead) {
    ix.extraHead = optTakeArray<int32_t>(opt, ix.codes);
    for (int64_t c = 0; c < ix.codes; c++) ix.extraHead[c] = -1;
    ByteBuf_init(&ix.extras, kListCapacity);
  }
  // The new extra goes to the front of its chain, so chains are not sorted by record and every
  // query has to look through the whole chain.
  NameExtra x{r, ix.extraHead[code], flags};
  ix.extraHead[code] = static_cast<int32_t>(ix.extras.len / static_cast<int64_t>(sizeof(NameExtra)));
  ByteBuf_append(&ix.extras, &x, sizeof x);
}

// Brings the naming of code by record r to `flags`.
static void nameSet(IcOpt* opt, int64_t code, int32_t r, uint8_t flags) {
  OptIndex& ix = opt->index;
  int32_t e = entryOf(ix, code, r);
  if (e >= 0) {
    uint8_t now = ix.entFlags[e];
    if (now == flags) return;
    // A record only ever sets a code it did not set through nameMove.
    if (!(now & nameDefines) && (flags & nameDefines)) aInternalError("nameSet: internal error #0 : code %lld", static_cast<long long>(code));
    if (flags == 0) {
      entryKill(ix, e);
      return;
    }
    // The record still reads the code: it leaves the chain of definitions but stays in the two
    // chains of names.
    if ((now & nameDefines) && !(flags & nameDefines)) ix.entBwdDef[e] = e - 1;
    ix.entFlags[e] = flags;
    return;
  }
  // A definition may not go to the extras, because nameLastDefBefore looks only at the sorted list
  // and would miss it.
  if (flags & nameDefines) aInternalError("nameSet: internal error #1 : code %lld", static_cast<long long>(code));
  int32_t x = extraOf(ix, code, r);
  if (x >= 0) {
    extraAt(ix, x)->flags = flags;
  } else if (flags) {
    extraAdd(opt, code, r, flags);
  }
}

// Moves the entry of code from one record to an earlier one, merging it with what the target
// already names. The code must have a live entry for from, else it is an internal error.
void nameMove(IcOpt* opt, int64_t code, int32_t from, int32_t to) {
  OptIndex& ix = opt->index;
  int32_t e = entryOf(ix, code, from);
  if (e < 0) aInternalError("nameMove: internal error #0 : code %lld", static_cast<long long>(code));
  int32_t there = entryOf(ix, code, to);
  if (there >= 0) {
    // The target would otherwise have two live entries for one code; the moved one takes over its
    // flags.
    ix.entFlags[e] |= ix.entFlags[there];
    entryKill(ix, there);
  }
  int32_t x = extraOf(ix, code, to);
  if (x >= 0) {
    ix.entFlags[e] |= extraAt(ix, x)->flags;
    extraAt(ix, x)->flags = 0;
  }
  // No live entry lies between; the dead ones take the new place too, so that the list stays sorted.
  for (int32_t d = e; d > listLow(ix, code) && ix.entRec[d] > to; d--) ix.entRec[d] = to;
}

// Takes the nearest record from the sorted list and the extras, with its flags in *flags;
// INT32_MAX and flags 0 mean none.
int32_t nameFirstAtOrAfter(const IcOpt* opt, int64_t code, int64_t y, uint8_t* flags) {
  const OptIndex& ix = opt->index;
  int32_t best = INT32_MAX;
  *flags = 0;
  if (nameListed(opt, code)) {
    int32_t e = ufFind(ix.entFwd, entryAtOrAfter(ix, code, y));
    if (e < listHigh(ix, code)) {
      best = ix.entRec[e];
      *flags = ix.entFlags[e];
    }
  }
  if (ix.extraHead && code > 0 && code < ix.codes) {
    for (int32_t i = ix.extraHead[code]; i >= 0; i = extraAt(ix, i)->next) {
      const NameExtra* x = extraAt(ix, i);
      // An extra earlier than the best so far replaces its flags, one for the same record adds to
      // them. With 20 from the list and extras at 20 and 14, the result is 14 with the flags of 14
      // alone.
      if (!x->flags || x->rec < y || x->rec > best) continue;
      if (x->rec < best) *flags = 0;
      best = x->rec;
      *flags |= x->flags;
    }
  }
  return best;
}

int32_t nameLastDefBefore(const IcOpt* opt, int64_t code, int64_t y) {
  const OptIndex& ix = opt->index;
  if (!nameListed(opt, code)) return -1;
  // Starts one entry before the first at or after y, so y itself is excluded; with nothing before,
  // that is the low sentinel, its own root, and the result is -1.
  int32_t e = ufFind(ix.entBwdDef, entryAtOrAfter(ix, code, y) - 1);
  return e > listLow(ix, code) ? ix.entRec[e] : -1;
}

int32_t nameLastBefore(const IcOpt* opt, int64_t code, int64_t y) {
  const OptIndex& ix = opt->index;
  int32_t best = -1;
  if (nameListed(opt, code)) {
    int32_t low = listLow(ix, code);
    // Voids are dropped from this chain only when a query meets them, so the search also repairs
    // links although opt is const. The forward chain still holds them.
    for (int32_t e = ufFind(ix.entBwdNamed, entryAtOrAfter(ix, code, y) - 1); e > low;
         e = ufFind(ix.entBwdNamed, e - 1)) {
      if (entryLive(ix, e) && icFirst(opt)[ix.entRec[e]].op != icVoid) {
        best = ix.entRec[e];
        break;
      }
      ix.entBwdNamed[e] = e - 1;  // a record that became a Void
    }
  }
  if (ix.extraHead && code > 0 && code < ix.codes) {
    for (int32_t i = ix.extraHead[code]; i >= 0; i = extraAt(ix, i)->next) {
      const NameExtra* x = extraAt(ix, i);
      if (x->flags && x->rec < y && x->rec > best) best = x->rec;
    }
  }
  return best;
}

// Calls f for the readers after y and before end, up to the next record that sets the code. Calls
// for extras come after those for the list and in no order of position.
void nameUsesAfter(IcOpt* opt, int64_t code, int64_t y, int64_t end, void (*f)(IcOpt* opt, int32_t rec)) {
  const OptIndex& ix = opt->index;
  int64_t stop = end;
  if (nameListed(opt, code)) {
    int32_t high = listHigh(ix, code);
    for (int32_t e = ufFind(ix.entFwd, entryAtOrAfter(ix, code, y + 1)); e < high && ix.entRec[e] < end;
         e = ufFind(ix.entFwd, e + 1)) {
      // Reads are tested before the definition: a record such as a = a + 1 still uses the old
      // value, so it is reported and then ends the search.
      if (ix.entFlags[e] & nameReads) f(opt, ix.entRec[e]);
      if (ix.entFlags[e] & nameDefines) {
        stop = ix.entRec[e];
        break;
      }
    }
  }
  if (ix.extraHead && code > 0 && code < ix.codes) {
    for (int32_t i = ix.extraHead[code]; i >= 0; i = extraAt(ix, i)->next) {
      const NameExtra* x = extraAt(ix, i);
      // The list has been searched by now, so stop is already the next definition when there is
      // one, and extras beyond it are left out.
      if ((x->flags & nameReads) && x->rec > y && x->rec < stop) f(opt, x->rec);
    }
  }
}

// ---- building ----

// The kinds of a shape, one bit each, in the order of kKindSets.
enum : uint8_t { kindStop = 1, kindDefLb = 2, kindBarrier = 4, kindCompare = 8, kindReader = 16, kindJump = 32 };

static uint8_t shapeKinds(const RecShape& s) {
  uint8_t k = 0;
  if (shapeStop(s)) k |= kindStop;
  if (shapeIs(s, icsDefLb)) k |= kindDefLb;
  if (shapeBarrier(s)) k |= kindBarrier;
  if (shapeCompare(s)) k |= kindCompare;
  if (shapeReader(s)) k |= kindReader;
  if (shapeJump(s)) k |= kindJump;
  return k;
}

// The place in this array is the bit number in the kinds byte: the loops over k use it for both,
// so a new kind must get the same place in both, and kKinds must grow with it.
static constexpr PosSet OptIndex::*kKindSets[] = {&OptIndex::stops,    &OptIndex::defLbs,  &OptIndex::barriers,
                                                  &OptIndex::compares, &OptIndex::readers, &OptIndex::jumps};
constexpr int kKinds = 6;

// Four sweeps over the walk: links and counts per kind, then positions per kind and which codes
// are set, then names per code, then the entries themselves. Counting first lets each array be
// taken once at its exact size.
void optIndexBuild(IcOpt* opt) {
  OptIndex& ix = opt->index;
  int32_t n = static_cast<int32_t>(icEnd(opt) - icFirst(opt));
  ix.records = n;
  ix.codes = opCount(opt);
  ix.walkNext = optTakeArray<int32_t>(opt, n + 1);
  ix.walkPrev = optTakeArray<int32_t>(opt, n + 1);
  ix.actFwd = optTakeArray<int32_t>(opt, n + 1);
  ix.actBwd = optTakeArray<int32_t>(opt, n + 2);
  ix.recMarks = optTakeArray<uint8_t>(opt, n + 1);
  memset(ix.recMarks, 0, static_cast<size_t>(n) + 1);
  // Records off the walk start as their own roots too; the sweep below then relinks the inactive
  // ones on it.
  for (int32_t r = 0; r <= n; r++) {
    ix.actFwd[r] = r;
    ix.actBwd[r + 1] = r + 1;
  }
  // The walk, its links and the kinds of its records.
  int32_t kindCount[kKinds] = {};
  int32_t prev = -1;
  for (int32_t r = 0; r < n;) {
    IcRecord* p = icFirst(opt) + r;
    int64_t next = icStep(p) - icFirst(opt);
    // A step that leads past the last record is cut to n, the slot that ends the walk.
    int32_t step = static_cast<int32_t>(next < n ? next : n);
    // The mark must come before recShape, which returns an empty shape for a record off the walk.
    ix.recMarks[r] = kMarkOnWalk;
    ix.walkPrev[r] = prev;
    ix.walkNext[r] = step;
    RecShape s = recShape(opt, r);
    uint8_t kinds = shapeKinds(s);
    for (int k = 0; k < kKinds; k++) kindCount[k] += (kinds >> k) & 1;
    ix.actFwd[r] = s.active ? r : step;
    // An inactive record points at the slot of the record before it on the walk; for the first
    // record prev is -1, which gives slot 0.
    ix.actBwd[r + 1] = s.active ? r + 1 : prev + 1;
    prev = r;
    r = step;
  }
  ix.walkPrev[n] = prev;
  ix.walkNext[n] = n;
  ix.actFwd[n] = n;
  ix.actBwd[0] = 0;
  int32_t* kindPos[kKinds];
  for (int k = 0; k < kKinds; k++) kindPos[k] = static_cast<int32_t*>(aMalloc(4 * (int64_t{kindCount[k]} + 1)));
  int32_t kindFill[kKinds] = {};
  // Per code: whether some record sets it, then how many walk records name it.
  int64_t codes = ix.codes;
  ix.nameStart = optTakeArray<int32_t>(opt, codes + 1);
  // One array serves twice: it first holds -1 for each code that is set, and the layout loop below
  // turns it into the start of each list.
  int32_t* count = ix.nameStart;
  memset(count, 0, static_cast<size_t>(codes + 1) * sizeof(int32_t));
  for (int32_t r = 0; r < n; r = ix.walkNext[r]) {
    RecShape s = recShape(opt, r);
    uint8_t kinds = shapeKinds(s);
    for (int k = 0; k < kKinds; k++) {
      if ((kinds >> k) & 1) kindPos[k][kindFill[k]++] = r;
    }
    if (s.dest > 0 && s.dest < codes) count[s.dest] = -1;
  }
  for (int k = 0; k < kKinds; k++) {
    posSetMake(opt, &(ix.*kKindSets[k]), kindPos[k], kindCount[k]);
    aFree(kindPos[k], 4 * (int64_t{kindCount[k]} + 1));
  }
  // count[c] is -1 for a written code; the names of each record are counted once.
  auto forEachName = [](const RecShape& s, int64_t codes, auto&& f) {
    int64_t seen[kIcMaxCallArgs + 1];
    int32_t k = 0;
    auto visit = [&](int64_t code) {
      if (code <= 0 || code >= codes) return;
      // A code named more than once by a record, as in a = a + a, gets one entry; shapeFlags
      // gathers the ways it is named.
      for (int32_t i = 0; i < k; i++) {
        if (seen[i] == code) return;
      }
      seen[k++] = code;
      f(code);
    };
    visit(s.dest);
    for (int32_t i = 0; i < s.readCount; i++) visit(s.reads[i]);
  };
  int32_t* tally = static_cast<int32_t*>(aMalloc(4 * (codes + 1)));
  memset(tally, 0, static_cast<size_t>(codes + 1) * sizeof(int32_t));
  for (int32_t r = 0; r < n; r = ix.walkNext[r]) {
    forEachName(recShape(opt, r), codes, [&](int64_t code) {
      if (count[code] < 0) tally[code]++;
    });
  }
  int32_t at = 0;
  for (int64_t c = 0; c < codes; c++) {
    // Two more for the sentinels. If code 1 has 3 names, code 2 is never set and code 3 has 1, the
    // sizes are 5, 0, 3 and the starts 0, 5, 5, with 8 closing the last list. The size must be
    // read before count[c] is overwritten.
    int32_t k = count[c] < 0 ? tally[c] + 2 : 0;
    count[c] = at;
    // From here on tally is the next free entry of each list, starting just after its low
    // sentinel.
    tally[c] = at + 1;
    at += k;
  }
  count[codes] = at;
  ix.entRec = optTakeArray<int32_t>(opt, at + 1);
  ix.entFlags = optTakeArray<uint8_t>(opt, at + 1);
  ix.entFwd = optTakeArray<int32_t>(opt, at + 1);
  ix.entBwdDef = optTakeArray<int32_t>(opt, at + 1);
  ix.entBwdNamed = optTakeArray<int32_t>(opt, at + 1);
  for (int64_t c = 0; c < codes; c++) {
    if (ix.nameStart[c + 1] == ix.nameStart[c]) continue;
    int32_t low = ix.nameStart[c], high = ix.nameStart[c + 1] - 1;
    ix.entRec[low] = -1;
    ix.entRec[high] = INT32_MAX;
    ix.entFlags[low] = ix.entFlags[high] = 0;
    ix.entFwd[low] = low;
    ix.entFwd[high] = high;
    ix.entBwdDef[low] = low;
    ix.entBwdDef[high] = high;
    ix.entBwdNamed[low] = low;
    ix.entBwdNamed[high] = high;
  }
  for (int32_t r = 0; r < n; r = ix.walkNext[r]) {
    RecShape s = recShape(opt, r);
    forEachName(s, codes, [&](int64_t code) {
      if (ix.nameStart[code + 1] == ix.nameStart[code]) return;
      // The sweep goes in order of the walk, so each list comes out sorted by record without a
      // sort.
      int32_t e = tally[code]++;
      uint8_t f = shapeFlags(s, code);
      ix.entRec[e] = r;
      ix.entFlags[e] = f;
      ix.entFwd[e] = e;
      // An entry that does not set the code starts out linked past in the chain of definitions,
      // and one of a Void in the chain of names.
      ix.entBwdDef[e] = (f & nameDefines) ? e : e - 1;
      ix.entBwdNamed[e] = s.op == icVoid ? e - 1 : e;
    });
  }
  aFree(tally, 4 * (codes + 1));
  ix.extraHead = nullptr;
  ix.extras = ByteBuf{};
  ix.compareDefer = false;
}

void optIndexRelease(IcOpt* opt) {
  ByteBuf_release(&opt->index.extras);
  ByteBuf_release(&opt->index.comparesDeferred);
  // Drops the pointers to the arrays; their memory belongs to the blocks of opt and goes back with
  // optGiveAllBack.
  opt->index = OptIndex{};
}

// ---- notes ----

// Brings the index to the new shape of r and tells the passes.
static void noteShapes(IcOpt* opt, int32_t r, const RecShape& before, const RecShape& after) {
  OptIndex& ix = opt->index;
  // Only codes that some record sets have name lists: no liveness question and
  // no known value is ever about another code.
  int64_t named[2 * (kIcMaxCallArgs + 1)];
  int count = 0;
  // Updates the list of a code when the way the record names it has changed, and collects it for
  // deadNoteChange. Both shapes may name it, so codes already handled are passed over.
  auto consider = [&](int64_t code) {
    if (!nameListed(opt, code)) return;
    for (int i = 0; i < count; i++) {
      if (named[i] == code) return;
    }
    uint8_t now = shapeFlags(after, code);
    if (shapeFlags(before, code) == now) return;
    named[count++] = code;
    nameSet(opt, code, r, now);
  };
  consider(before.dest);
  for (int32_t i = 0; i < before.readCount; i++) consider(before.reads[i]);
  consider(after.dest);
  for (int32_t i = 0; i < after.readCount; i++) consider(after.reads[i]);
  // A record that left the walk is excluded here, since icNoteCover sets its links itself.
  if (before.active && !after.active && after.onWalk) walkSetInactive(&ix, r);
  // A jump that only changes its label loses no kind and keeps its slot, so what is stored per
  // slot stays valid.
  uint8_t lost = shapeKinds(before) & ~shapeKinds(after);
  for (int k = 0; k < kKinds; k++) {
    if (!((lost >> k) & 1)) continue;
    if (kKindSets[k] == &OptIndex::compares && ix.compareDefer) {
      listAppend(&ix.comparesDeferred, r);
      continue;
    }
    posSetKill(&(ix.*kKindSets[k]), r);
  }
  // The passes are told last because they read the updated sets: for a dropped DefLb,
  // jumpsNoteChange asks for the block at r and must get the one before it, which needs the DefLb
  // dead already.
  foldNoteChange(opt, r, before, after);
  jumpsNoteChange(opt, r, before, after);
  deadNoteChange(opt, r, before, after, named, count);
}

// The caller takes the shape before it edits the record and calls this after the edit; the
// difference between the two drives every update.
void icNoteChange(IcOpt* opt, int32_t r, const RecShape& before) { noteShapes(opt, r, before, recShape(opt, r)); }

// Takes the records that r now steps over off the walk. It is called once r holds its new cover,
// since the end comes from the step of r.
void icNoteCover(IcOpt* opt, int32_t r) {
  OptIndex& ix = opt->index;
  int32_t end = static_cast<int32_t>(icStep(icFirst(opt) + r) - icFirst(opt));
  if (end > ix.records) end = ix.records;
  // A link of the active-record sets that leads into the covered records
  // leads on past them: the first active record after them is the one after r.
  for (int32_t x = ix.walkNext[r]; x < end;) {
    int32_t next = ix.walkNext[x];
    // The old shape has to be read while the mark is still on; once it is off, recShape gives the
    // empty one, and the difference removes every name and kind.
    RecShape before = recShape(opt, x);
    ix.recMarks[x] &= static_cast<uint8_t>(~kMarkOnWalk);
    noteShapes(opt, x, before, recShape(opt, x));
    // If r is 10 and steps to 14, records 11 to 13 on the walk lead forward to 14 and backward to
    // slot 11, which is record 10.
    ix.actFwd[x] = end;
    ix.actBwd[x + 1] = r + 1;
    x = next;
  }
  ix.walkNext[r] = end;
  ix.walkPrev[end] = r;
  if (isInactive(icFirst(opt) + r)) ix.actFwd[r] = end;
}

// Puts the record after r on the walk as a second record of the folded call. It is linked as
// inactive and gets no names or kinds of its own.
void icNoteCallFolded(IcOpt* opt, int32_t r, const RecShape& before) {
  OptIndex& ix = opt->index;
  // Read before walkNext[r] is overwritten, as the new record has to lead on to it.
  int32_t next = ix.walkNext[r];
  int32_t ext = r + 1;
  ix.walkNext[r] = ext;
  ix.walkPrev[ext] = r;
  ix.walkNext[ext] = next;
  ix.walkPrev[next] = ext;
  ix.recMarks[ext] |= kMarkOnWalk;
  ix.actFwd[ext] = next;
  ix.actBwd[ext + 1] = r + 1;
  // Comes after the links, so that the passes told of the change already see the longer walk.
  noteShapes(opt, r, before, recShape(opt, r));
}
