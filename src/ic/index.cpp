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

OptIndex opt;

// ---- arrays of one icOptimize ----

// Every array the index and the passes' tables take, given back together.
struct OptBlock {
  void* data;
  int64_t bytes;
};
static ByteBuf optBlocks;

void* optTake(int64_t bytes) {
  if (bytes < 8) bytes = 8;
  if (!optBlocks.data) ByteBuf_init(&optBlocks, kListCapacity);
  OptBlock b{aMalloc(bytes), bytes};
  ByteBuf_append(&optBlocks, &b, sizeof b);
  return b.data;
}

void optGiveAllBack() {
  const OptBlock* b = reinterpret_cast<const OptBlock*>(optBlocks.data);
  for (int64_t i = 0, n = optBlocks.len / static_cast<int64_t>(sizeof(OptBlock)); i < n; i++) aFree(b[i].data, b[i].bytes);
  ByteBuf_release(&optBlocks);
}

// ---- union-find ----

static inline int32_t ufFind(int32_t* parent, int32_t i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

// ---- sets of positions ----

static void posSetMake(PosSet* s, const int32_t* positions, int32_t count) {
  s->count = count;
  s->pos = optTakeArray<int32_t>(count + 2);
  s->fwd = optTakeArray<int32_t>(count + 2);
  s->bwd = optTakeArray<int32_t>(count + 2);
  s->pos[0] = -1;
  s->pos[count + 1] = INT32_MAX;
  if (count > 0) memcpy(s->pos + 1, positions, static_cast<size_t>(count) * sizeof(int32_t));
  for (int32_t i = 0; i < count + 2; i++) s->fwd[i] = s->bwd[i] = i;
}

int32_t posSetFirst(PosSet* s, int64_t y) {
  int32_t i = static_cast<int32_t>(std::lower_bound(s->pos + 1, s->pos + s->count + 1, y) - s->pos);
  return ufFind(s->fwd, i);
}

int32_t posSetLast(PosSet* s, int64_t y) {
  int32_t i = static_cast<int32_t>(std::upper_bound(s->pos + 1, s->pos + s->count + 1, y) - s->pos) - 1;
  return ufFind(s->bwd, i);
}

int32_t posSetIndex(const PosSet* s, int64_t y) {
  const int32_t* at = std::lower_bound(s->pos + 1, s->pos + s->count + 1, y);
  return at < s->pos + s->count + 1 && *at == y ? static_cast<int32_t>(at - s->pos) : -1;
}

void posSetKillAt(PosSet* s, int32_t i) {
  s->fwd[i] = i + 1;
  s->bwd[i] = i - 1;
}

static void posSetKill(PosSet* s, int64_t y) {
  int32_t i = posSetIndex(s, y);
  if (i > 0 && posSetLive(s, i)) posSetKillAt(s, i);
}

// Comparisons taken out while compareKillsDefer is on, to take out when it ends.
static bool compareDefer;
static ByteBuf comparesDeferred;

void compareKillsDefer(bool defer) {
  compareDefer = defer;
  if (defer || !comparesDeferred.data) return;
  const int32_t* at = reinterpret_cast<const int32_t*>(comparesDeferred.data);
  for (int64_t i = 0, n = comparesDeferred.len / static_cast<int64_t>(sizeof(int32_t)); i < n; i++)
    posSetKill(&opt.compares, at[i]);
  comparesDeferred.len = 0;
}

// ---- the walk ----

int32_t actFirst(int32_t r) { return ufFind(opt.actFwd, r); }

int32_t actLast(int32_t r) { return ufFind(opt.actBwd, r + 1) - 1; }

static void walkSetInactive(int32_t r) {
  opt.actFwd[r] = opt.walkNext[r];
  opt.actBwd[r + 1] = opt.walkPrev[r] + 1;
}

// ---- shapes ----

RecShape recShape(int32_t r) {
  RecShape s{};
  const IcRecord* p = icFirst() + r;
  s.onWalk = onWalk(r);
  if (!s.onWalk) return s;
  s.active = !isInactive(p);
  if (p->op != icNopFamily) {
    s.op = p->op;
    s.dest = p->opnd1 > 0 ? p->opnd1 : 0;
    for (int64_t w : {p->opnd2, p->opnd3, p->opnd4}) {
      if (w > 0) s.reads[s.readCount++] = w;
    }
    return s;
  }
  s.op = kShapeControl + p->opnd2;
  if (p->opnd2 == icsDefLb || p->opnd2 == icsJmp || p->opnd2 == icsJcc) s.label = p->opnd3;
  if (p->opnd2 == icsSysFn || p->opnd2 == icsSysFnP) {
    IcRecord* call = icFirst() + r;
    s.dest = p->opnd3 > 0 ? p->opnd3 : 0;
    int64_t n = icCallArgCount(call);
    for (int64_t i = 0; i < n && i < kIcMaxCallArgs; i++) {
      if (icCallArgs(call)[i] > 0) s.reads[s.readCount++] = icCallArgs(call)[i];
    }
  }
  return s;
}

// How a shape names code.
static uint8_t shapeFlags(const RecShape& s, int64_t code) {
  uint8_t f = s.dest == code ? nameDefines : 0;
  for (int32_t i = 0; i < s.readCount; i++) {
    if (s.reads[i] == code) f |= nameReads;
  }
  return f;
}

// ---- name lists ----

static int32_t listLow(int64_t code) { return opt.nameStart[code]; }
static int32_t listHigh(int64_t code) { return opt.nameStart[code + 1] - 1; }

// The first entry of code whose record is at or after y (the high sentinel if none).
static int32_t entryAtOrAfter(int64_t code, int64_t y) {
  int32_t lo = listLow(code) + 1, hi = listHigh(code);
  return static_cast<int32_t>(std::lower_bound(opt.entRec + lo, opt.entRec + hi, y) - opt.entRec);
}

static bool entryLive(int32_t e) { return opt.entFlags[e] != 0; }

static void entryKill(int32_t e) {
  opt.entFlags[e] = 0;
  opt.entFwd[e] = e + 1;
  opt.entBwdDef[e] = e - 1;
  opt.entBwdNamed[e] = e - 1;
}

// The live entry of code for record r in the list proper, or -1.
static int32_t entryOf(int64_t code, int32_t r) {
  for (int32_t e = entryAtOrAfter(code, r), high = listHigh(code); e < high && opt.entRec[e] == r; e++) {
    if (entryLive(e)) return e;
  }
  return -1;
}

static NameExtra* extraAt(int32_t i) { return reinterpret_cast<NameExtra*>(opt.extras.data) + i; }

static int32_t extraOf(int64_t code, int32_t r) {
  if (!opt.extraHead) return -1;
  for (int32_t i = opt.extraHead[code]; i >= 0; i = extraAt(i)->next) {
    if (extraAt(i)->rec == r && extraAt(i)->flags) return i;
  }
  return -1;
}

static void extraAdd(int64_t code, int32_t r, uint8_t flags) {
  if (!opt.extraHead) {
    opt.extraHead = optTakeArray<int32_t>(opt.codes);
    for (int64_t c = 0; c < opt.codes; c++) opt.extraHead[c] = -1;
    ByteBuf_init(&opt.extras, kListCapacity);
  }
  NameExtra x{r, opt.extraHead[code], flags};
  opt.extraHead[code] = static_cast<int32_t>(opt.extras.len / static_cast<int64_t>(sizeof(NameExtra)));
  ByteBuf_append(&opt.extras, &x, sizeof x);
}

// Brings the naming of code by record r to `flags`.
static void nameSet(int64_t code, int32_t r, uint8_t flags) {
  int32_t e = entryOf(code, r);
  if (e >= 0) {
    uint8_t now = opt.entFlags[e];
    if (now == flags) return;
    // A record only ever sets a code it did not set through nameMove.
    if (!(now & nameDefines) && (flags & nameDefines)) aInternalError("nameSet: internal error #0 : code %lld", static_cast<long long>(code));
    if (flags == 0) {
      entryKill(e);
      return;
    }
    if ((now & nameDefines) && !(flags & nameDefines)) opt.entBwdDef[e] = e - 1;
    opt.entFlags[e] = flags;
    return;
  }
  if (flags & nameDefines) aInternalError("nameSet: internal error #1 : code %lld", static_cast<long long>(code));
  int32_t x = extraOf(code, r);
  if (x >= 0) {
    extraAt(x)->flags = flags;
  } else if (flags) {
    extraAdd(code, r, flags);
  }
}

void nameMove(int64_t code, int32_t from, int32_t to) {
  int32_t e = entryOf(code, from);
  if (e < 0) aInternalError("nameMove: internal error #0 : code %lld", static_cast<long long>(code));
  int32_t there = entryOf(code, to);
  if (there >= 0) {
    opt.entFlags[e] |= opt.entFlags[there];
    entryKill(there);
  }
  int32_t x = extraOf(code, to);
  if (x >= 0) {
    opt.entFlags[e] |= extraAt(x)->flags;
    extraAt(x)->flags = 0;
  }
  // No live entry lies between; the dead ones take the new place too, so that the list stays sorted.
  for (int32_t d = e; d > listLow(code) && opt.entRec[d] > to; d--) opt.entRec[d] = to;
}

int32_t nameFirstAtOrAfter(int64_t code, int64_t y, uint8_t* flags) {
  int32_t best = INT32_MAX;
  *flags = 0;
  if (nameListed(code)) {
    int32_t e = ufFind(opt.entFwd, entryAtOrAfter(code, y));
    if (e < listHigh(code)) {
      best = opt.entRec[e];
      *flags = opt.entFlags[e];
    }
  }
  if (opt.extraHead && code > 0 && code < opt.codes) {
    for (int32_t i = opt.extraHead[code]; i >= 0; i = extraAt(i)->next) {
      const NameExtra* x = extraAt(i);
      if (!x->flags || x->rec < y || x->rec > best) continue;
      if (x->rec < best) *flags = 0;
      best = x->rec;
      *flags |= x->flags;
    }
  }
  return best;
}

int32_t nameLastDefBefore(int64_t code, int64_t y) {
  if (!nameListed(code)) return -1;
  int32_t e = ufFind(opt.entBwdDef, entryAtOrAfter(code, y) - 1);
  return e > listLow(code) ? opt.entRec[e] : -1;
}

int32_t nameLastBefore(int64_t code, int64_t y) {
  int32_t best = -1;
  if (nameListed(code)) {
    int32_t low = listLow(code);
    for (int32_t e = ufFind(opt.entBwdNamed, entryAtOrAfter(code, y) - 1); e > low;
         e = ufFind(opt.entBwdNamed, e - 1)) {
      if (entryLive(e) && icFirst()[opt.entRec[e]].op != icVoid) {
        best = opt.entRec[e];
        break;
      }
      opt.entBwdNamed[e] = e - 1;  // a record that became a Void
    }
  }
  if (opt.extraHead && code > 0 && code < opt.codes) {
    for (int32_t i = opt.extraHead[code]; i >= 0; i = extraAt(i)->next) {
      const NameExtra* x = extraAt(i);
      if (x->flags && x->rec < y && x->rec > best) best = x->rec;
    }
  }
  return best;
}

void nameUsesAfter(int64_t code, int64_t y, int64_t end, void (*f)(int32_t rec, void* ctx), void* ctx) {
  int64_t stop = end;
  if (nameListed(code)) {
    int32_t high = listHigh(code);
    for (int32_t e = ufFind(opt.entFwd, entryAtOrAfter(code, y + 1)); e < high && opt.entRec[e] < end;
         e = ufFind(opt.entFwd, e + 1)) {
      if (opt.entFlags[e] & nameReads) f(opt.entRec[e], ctx);
      if (opt.entFlags[e] & nameDefines) {
        stop = opt.entRec[e];
        break;
      }
    }
  }
  if (opt.extraHead && code > 0 && code < opt.codes) {
    for (int32_t i = opt.extraHead[code]; i >= 0; i = extraAt(i)->next) {
      const NameExtra* x = extraAt(i);
      if ((x->flags & nameReads) && x->rec > y && x->rec < stop) f(x->rec, ctx);
    }
  }
}

// ---- building ----

// The kinds of a shape, one bit each, in the order of kindSets.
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

static PosSet* const kindSets[] = {&opt.stops, &opt.defLbs, &opt.barriers, &opt.compares, &opt.readers, &opt.jumps};
constexpr int kKinds = 6;

void optIndexBuild() {
  int32_t n = static_cast<int32_t>(icEnd() - icFirst());
  opt.records = n;
  opt.codes = opCount();
  opt.cycle = 0;
  opt.walkNext = optTakeArray<int32_t>(n + 1);
  opt.walkPrev = optTakeArray<int32_t>(n + 1);
  opt.actFwd = optTakeArray<int32_t>(n + 1);
  opt.actBwd = optTakeArray<int32_t>(n + 2);
  opt.recMarks = optTakeArray<uint8_t>(n + 1);
  memset(opt.recMarks, 0, static_cast<size_t>(n) + 1);
  for (int32_t r = 0; r <= n; r++) {
    opt.actFwd[r] = r;
    opt.actBwd[r + 1] = r + 1;
  }
  // The walk, its links and the kinds of its records.
  int32_t kindCount[kKinds] = {};
  int32_t prev = -1;
  for (int32_t r = 0; r < n;) {
    IcRecord* p = icFirst() + r;
    int64_t next = icStep(p) - icFirst();
    int32_t step = static_cast<int32_t>(next < n ? next : n);
    opt.recMarks[r] = kMarkOnWalk;
    opt.walkPrev[r] = prev;
    opt.walkNext[r] = step;
    RecShape s = recShape(r);
    uint8_t kinds = shapeKinds(s);
    for (int k = 0; k < kKinds; k++) kindCount[k] += (kinds >> k) & 1;
    opt.actFwd[r] = s.active ? r : step;
    opt.actBwd[r + 1] = s.active ? r + 1 : prev + 1;
    prev = r;
    r = step;
  }
  opt.walkPrev[n] = prev;
  opt.walkNext[n] = n;
  opt.actFwd[n] = n;
  opt.actBwd[0] = 0;
  int32_t* kindPos[kKinds];
  for (int k = 0; k < kKinds; k++) kindPos[k] = static_cast<int32_t*>(aMalloc(4 * (int64_t{kindCount[k]} + 1)));
  int32_t kindFill[kKinds] = {};
  // Per code: whether some record sets it, then how many walk records name it.
  int64_t codes = opt.codes;
  opt.nameStart = optTakeArray<int32_t>(codes + 1);
  int32_t* count = opt.nameStart;
  memset(count, 0, static_cast<size_t>(codes + 1) * sizeof(int32_t));
  for (int32_t r = 0; r < n; r = opt.walkNext[r]) {
    RecShape s = recShape(r);
    uint8_t kinds = shapeKinds(s);
    for (int k = 0; k < kKinds; k++) {
      if ((kinds >> k) & 1) kindPos[k][kindFill[k]++] = r;
    }
    if (s.dest > 0 && s.dest < codes) count[s.dest] = -1;
  }
  for (int k = 0; k < kKinds; k++) {
    posSetMake(kindSets[k], kindPos[k], kindCount[k]);
    aFree(kindPos[k], 4 * (int64_t{kindCount[k]} + 1));
  }
  // count[c] is -1 for a written code; the names of each record are counted once.
  auto forEachName = [](const RecShape& s, int64_t codes, auto&& f) {
    int64_t seen[kIcMaxCallArgs + 1];
    int32_t k = 0;
    auto visit = [&](int64_t code) {
      if (code <= 0 || code >= codes) return;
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
  for (int32_t r = 0; r < n; r = opt.walkNext[r]) {
    forEachName(recShape(r), codes, [&](int64_t code) {
      if (count[code] < 0) tally[code]++;
    });
  }
  int32_t at = 0;
  for (int64_t c = 0; c < codes; c++) {
    int32_t k = count[c] < 0 ? tally[c] + 2 : 0;
    count[c] = at;
    tally[c] = at + 1;
    at += k;
  }
  count[codes] = at;
  opt.entRec = optTakeArray<int32_t>(at + 1);
  opt.entFlags = optTakeArray<uint8_t>(at + 1);
  opt.entFwd = optTakeArray<int32_t>(at + 1);
  opt.entBwdDef = optTakeArray<int32_t>(at + 1);
  opt.entBwdNamed = optTakeArray<int32_t>(at + 1);
  for (int64_t c = 0; c < codes; c++) {
    if (opt.nameStart[c + 1] == opt.nameStart[c]) continue;
    int32_t low = opt.nameStart[c], high = opt.nameStart[c + 1] - 1;
    opt.entRec[low] = -1;
    opt.entRec[high] = INT32_MAX;
    opt.entFlags[low] = opt.entFlags[high] = 0;
    opt.entFwd[low] = low;
    opt.entFwd[high] = high;
    opt.entBwdDef[low] = low;
    opt.entBwdDef[high] = high;
    opt.entBwdNamed[low] = low;
    opt.entBwdNamed[high] = high;
  }
  for (int32_t r = 0; r < n; r = opt.walkNext[r]) {
    RecShape s = recShape(r);
    forEachName(s, codes, [&](int64_t code) {
      if (opt.nameStart[code + 1] == opt.nameStart[code]) return;
      int32_t e = tally[code]++;
      uint8_t f = shapeFlags(s, code);
      opt.entRec[e] = r;
      opt.entFlags[e] = f;
      opt.entFwd[e] = e;
      opt.entBwdDef[e] = (f & nameDefines) ? e : e - 1;
      opt.entBwdNamed[e] = s.op == icVoid ? e - 1 : e;
    });
  }
  aFree(tally, 4 * (codes + 1));
  opt.extraHead = nullptr;
  opt.extras = ByteBuf{};
  compareDefer = false;
}

void optIndexRelease() {
  ByteBuf_release(&opt.extras);
  ByteBuf_release(&comparesDeferred);
  optGiveAllBack();
  opt = OptIndex{};
}

// ---- notes ----

// Brings the index to the new shape of r and tells the passes.
static void noteShapes(int32_t r, const RecShape& before, const RecShape& after) {
  // Only codes that some record sets have name lists: no liveness question and
  // no known value is ever about another code.
  int64_t named[2 * (kIcMaxCallArgs + 1)];
  int count = 0;
  auto consider = [&](int64_t code) {
    if (!nameListed(code)) return;
    for (int i = 0; i < count; i++) {
      if (named[i] == code) return;
    }
    uint8_t now = shapeFlags(after, code);
    if (shapeFlags(before, code) == now) return;
    named[count++] = code;
    nameSet(code, r, now);
  };
  consider(before.dest);
  for (int32_t i = 0; i < before.readCount; i++) consider(before.reads[i]);
  consider(after.dest);
  for (int32_t i = 0; i < after.readCount; i++) consider(after.reads[i]);
  if (before.active && !after.active && after.onWalk) walkSetInactive(r);
  uint8_t lost = shapeKinds(before) & ~shapeKinds(after);
  for (int k = 0; k < kKinds; k++) {
    if (!((lost >> k) & 1)) continue;
    if (kindSets[k] == &opt.compares && compareDefer) {
      if (!comparesDeferred.data) ByteBuf_init(&comparesDeferred, kListCapacity);
      ByteBuf_append(&comparesDeferred, &r, sizeof r);
      continue;
    }
    posSetKill(kindSets[k], r);
  }
  foldNoteChange(r, before, after);
  jumpsNoteChange(r, before, after);
  deadNoteChange(r, before, after, named, count);
}

void icNoteChange(int32_t r, const RecShape& before) { noteShapes(r, before, recShape(r)); }

void icNoteCover(int32_t r) {
  int32_t end = static_cast<int32_t>(icStep(icFirst() + r) - icFirst());
  if (end > opt.records) end = opt.records;
  // A link of the active-record sets that leads into the covered records
  // leads on past them: the first active record after them is the one after r.
  for (int32_t x = opt.walkNext[r]; x < end;) {
    int32_t next = opt.walkNext[x];
    RecShape before = recShape(x);
    opt.recMarks[x] &= static_cast<uint8_t>(~kMarkOnWalk);
    noteShapes(x, before, recShape(x));
    opt.actFwd[x] = end;
    opt.actBwd[x + 1] = r + 1;
    x = next;
  }
  opt.walkNext[r] = end;
  opt.walkPrev[end] = r;
  if (isInactive(icFirst() + r)) opt.actFwd[r] = end;
}

void icNoteCallFolded(int32_t r, const RecShape& before) {
  int32_t next = opt.walkNext[r];
  int32_t ext = r + 1;
  opt.walkNext[r] = ext;
  opt.walkPrev[ext] = r;
  opt.walkNext[ext] = next;
  opt.walkPrev[next] = ext;
  opt.recMarks[ext] |= kMarkOnWalk;
  opt.actFwd[ext] = next;
  opt.actBwd[ext + 1] = r + 1;
  noteShapes(r, before, recShape(r));
}
