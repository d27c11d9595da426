// Liveness and dead results: copies of results are coalesced into their
// writers and results nobody reads are removed, with an index of the IC that
// answers the liveness questions of long texts at once.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <climits>
#include <initializer_list>

#include "base/base.h"
#include "ic/optimize.h"

// What one record of the walk tells icIsDeadAfter about a code.
enum Verdict : uint8_t { vGoOn, vRead, vDead };

// With keepVars a variable's value outlives the program: the next text may
// read it. Temporaries and constants end with the program.
static bool readAfterRet(const IcOpt* o, int64_t code) {
  if (!keepVars || code < kFirstOperandCode || code >= opCount(o->unit)) return false;
  if (code >= kTokTemp0 && code <= kTokTemp9) return false;
  return opEntry(o->unit, code)->kind != kindImm;
}

static Verdict recordVerdict(const IcOpt* o, IcRecord* p, int64_t code) {
  if (p->op != icNopFamily) {
    if (p->opnd2 == code || p->opnd3 == code || p->opnd4 == code) return vRead;
    return p->opnd1 == code ? vDead : vGoOn;
  }
  switch (p->opnd2) {
    case icsJmp:
    case icsJcc: return vRead;
    case icsRet: return readAfterRet(o, code) ? vRead : vDead;
    case icsSysFn:
    case icsSysFnP:
      if (callReads(p, code)) return vRead;
      return p->opnd3 == code ? vDead : vGoOn;
    default: return vGoOn;
  }
}

// A forward scan of straight-line code: any jump may lead to a read, Ret ends
// the program (a kept variable's value goes on to the next text), and an
// overwrite (a Void included) ends the value's life.
// steps, when given, counts the records the scan looked at.
static bool scanDeadAfter(const IcOpt* o, IcRecord* start, int64_t code, int64_t* steps) {
  IcRecord* end = icEnd(o->unit);
  IcRecord* p = start;
  bool dead = false;
  while (p < end) {
    // Ordinary records, Nops and labels, most of a scan, are judged here without a call.
    if (p->op != icNopFamily) {
      if (p->opnd2 == code || p->opnd3 == code || p->opnd4 == code) break;
      if (p->opnd1 == code) {
        dead = true;
        break;
      }
      p++;
      continue;
    }
    if (p->opnd2 == icsNop || p->opnd2 == icsDefLb) {
      p += 1 + p->opnd1;
      continue;
    }
    Verdict v = recordVerdict(o, p, code);
    if (v != vGoOn) {
      dead = v == vDead;
      break;
    }
    p = icStep(p);
  }
  if (steps) *steps += p - start;
  return dead;
}

bool icIsDeadAfter(IcOpt* o, IcRecord* start, int64_t code) { return scanDeadAfter(o, start, code, nullptr); }

// ---- liveness index ----

// icDropDeadResults asks icIsDeadAfter once or twice per writer, and on long
// straight-line code (an unrolled loop) many of those scans run to the end of
// the IC. The index lists, per code, the records of the walk that name it (as
// an operand, an argument or a call's result) and, per record, the next Jmp,
// Jcc or Ret, so that a scan goes from one naming record to the next. Every
// entry is judged on the live record, so the answers are those of the scan.
// The pass only takes names away, with one exception: coalescing gives the
// writer p the destination x of the copy o after it. Only Voids and Nops lie
// between them, none of them a Void of x, so o's entry for x is kept in its
// place and judged at p by the scans that start at p or before.
struct DeadIndex {
  const IcOpt* o;
  IcRecord* first;      // the IC's first record
  int64_t records;      // records in the IC
  int64_t codes;        // codes 1 .. codes - 1 are indexed; no record names a larger one
  int32_t* nextStop;    // per record: the first Jmp, Jcc or Ret of the walk from there on; records if none
  int32_t* codeStart;   // per code: its first entry; the last entry of a code is an end mark
  int32_t* entryAt;     // per entry: its record, increasing within a code; INT32_MAX for the end mark
  int32_t* entryEval;   // per entry: the record that is judged
  int32_t* entryCode;   // per entry: its code
  int32_t* entryNext;   // per entry: itself while it stands, else a later entry of its code
  int32_t* recStart;    // per record: its first entry in recEntries
  int32_t* recEntries;  // entries by record
  int32_t* recMoved;    // per record: the entry moved onto it by coalescing, or -1
  int32_t* nextActive;  // per record of the walk: itself when active, else a later record of the walk
  int32_t* block;       // the one allocation behind the arrays
  int64_t blockBytes;   // its size
};

// The tuning's knobs (kIcTuning): below deadIndexMinRecords records the plain
// scans cost less than making the index. A plain scan ends at the next Jmp,
// Jcc or Ret, so the scans of one pass cost at most the sum of the squared
// lengths of the stretches between those, as the fold pass found them. When
// that is deadIndexMinStretch times the record count or more, the index is
// made at once. Most scans end long before a stop, at a read, so below that
// the pass scans, and makes the index only once its scans have looked at
// deadIndexScanBudget records per record of the IC: the stretches may have
// grown since they were measured (a decided if leaves straight code), and the
// index's arrays span the whole IC and miss the cache on long texts.

// Calls f once for every distinct code above 0 that record p names.
template <typename F>
static void forEachName(IcRecord* p, F&& f) {
  int64_t names[4];
  int64_t n = 0;
  auto visit = [&](int64_t code, const int64_t* earlier, int64_t count) {
    if (code <= 0) return;
    for (int64_t i = 0; i < count; i++) {
      if (earlier[i] == code) return;
    }
    f(code);
  };
  if (p->op != icNopFamily) {
    for (int64_t code : {p->opnd1, p->opnd2, p->opnd3, p->opnd4}) {
      visit(code, names, n);
      names[n++] = code;
    }
    return;
  }
  if (p->opnd2 != icsSysFn && p->opnd2 != icsSysFnP) return;
  int64_t* args = icCallArgs(p);
  int64_t count = icCallArgCount(p);
  for (int64_t i = 0; i < count; i++) visit(args[i], args, i);
  if (p->opnd3 > 0 && !callReads(p, p->opnd3)) f(p->opnd3);
}

// The index of the record after p on the walk, at most the record count.
static int64_t stepIndex(const DeadIndex* ix, IcRecord* p) {
  int64_t r = icStep(p) - ix->first;
  return r < ix->records ? r : ix->records;
}

// True when the stretches between stops are long enough for the index to pay;
// squares is the sum of their squared lengths.
static bool longStretches(const IcOpt* o, int64_t squares, int64_t records) {
  return squares >= o->tuning.deadIndexMinStretch * records;
}

static void deadIndexFree(DeadIndex* ix) { aFree(ix->block, ix->blockBytes); }

// Makes the index of the current IC, or returns false when it would not fit
// one block or a Ctrl-C came.
static bool deadIndexBuild(const IcOpt* o, DeadIndex* ix) {
  IcRecord* first = icFirst(o->unit);
  IcRecord* end = icEnd(o->unit);
  int64_t records = end - first;
  int64_t names = 0;
  int64_t maxCode = 0;
  for (IcRecord* p = first; p < end; p = icStep(p)) {
    forEachName(p, [&](int64_t code) {
      names++;
      if (code > maxCode) maxCode = code;
    });
  }
  int64_t codes = maxCode + 1;
  int64_t entries = names + codes;
  int64_t words = 4 * (records + 1) + 2 * codes + 1 + 4 * entries + names;
  if (words * 4 > kLargestClass || entries >= INT32_MAX || interruptRequested) return false;
  ix->o = o;
  ix->first = first;
  ix->records = records;
  ix->codes = codes;
  ix->blockBytes = words * 4;
  ix->block = static_cast<int32_t*>(aMalloc(ix->blockBytes));
  int32_t* w = ix->block;
  auto take = [&](int64_t n) {
    int32_t* a = w;
    w += n;
    return a;
  };
  ix->nextStop = take(records + 1);
  ix->codeStart = take(codes + 1);
  int32_t* fill = take(codes);
  ix->entryAt = take(entries);
  ix->entryEval = take(entries);
  ix->entryCode = take(entries);
  ix->entryNext = take(entries);
  ix->recStart = take(records + 1);
  ix->recEntries = take(names);
  ix->recMoved = take(records);
  ix->nextActive = take(records + 1);

  memset(ix->codeStart, 0, static_cast<size_t>(codes + 1) * sizeof(int32_t));
  for (IcRecord* p = first; p < end; p = icStep(p)) forEachName(p, [&](int64_t code) { ix->codeStart[code]++; });
  int32_t at = 0;
  for (int64_t c = 0; c < codes; c++) {
    int32_t n = ix->codeStart[c] + 1;
    ix->codeStart[c] = at;
    fill[c] = at;
    at += n;
    ix->entryAt[at - 1] = INT32_MAX;
    ix->entryEval[at - 1] = INT32_MAX;
    ix->entryCode[at - 1] = static_cast<int32_t>(c);
  }
  ix->codeStart[codes] = at;
  for (int64_t e = 0; e < entries; e++) ix->entryNext[e] = static_cast<int32_t>(e);
  if (interruptRequested) {  // the pass stops at once: the text is abandoned
    deadIndexFree(ix);
    return false;
  }

  int32_t k = 0;
  int64_t r = 0;
  for (IcRecord* p = first; p < end; p = icStep(p)) {
    int64_t here = p - first;
    for (; r <= here; r++) ix->recStart[r] = k;
    ix->nextStop[here] = isStop(p) ? static_cast<int32_t>(here) : -1;
    // The records a Nop steps over are no stop, whatever the block held before:
    // a stop of the last cycle's index, since cut out, would end a scan there.
    for (int64_t j = here + 1, after = icStep(p) - first; j < after; j++) ix->nextStop[j] = -1;
    ix->nextActive[here] = static_cast<int32_t>(isInactive(p) ? stepIndex(ix, p) : here);
    forEachName(p, [&](int64_t code) {
      int32_t e = fill[code]++;
      ix->entryAt[e] = static_cast<int32_t>(here);
      ix->entryEval[e] = static_cast<int32_t>(here);
      ix->entryCode[e] = static_cast<int32_t>(code);
      ix->recEntries[k++] = e;
    });
  }
  for (; r <= records; r++) ix->recStart[r] = k;
  int32_t stop = static_cast<int32_t>(records);
  ix->nextStop[records] = stop;
  ix->nextActive[records] = static_cast<int32_t>(records);
  for (int64_t i = records - 1; i >= 0; i--) {
    if (ix->nextStop[i] == i) {
      stop = static_cast<int32_t>(i);
    } else {
      ix->nextStop[i] = stop;
    }
  }
  for (int64_t i = 0; i < records; i++) ix->recMoved[i] = -1;
  return true;
}

// icNextActive(p) for a record p of the walk.
static IcRecord* nextActiveIndexed(DeadIndex* ix, IcRecord* p) {
  int32_t* next = ix->nextActive;
  int32_t r = static_cast<int32_t>(p - ix->first);
  if (r >= ix->records) return icEnd(ix->o->unit);
  while (next[r] != r) {
    next[r] = next[next[r]];
    r = next[r];
  }
  return r < ix->records ? ix->first + r : icEnd(ix->o->unit);
}

// The first standing entry from e on (e itself or a later one of its code).
static int32_t standingEntry(DeadIndex* ix, int32_t e) {
  int32_t* next = ix->entryNext;
  while (next[e] != e) {
    next[e] = next[next[e]];
    e = next[e];
  }
  return e;
}

// The first standing entry of code (1 .. codes - 1) at record y or later.
static int32_t firstEntryFrom(DeadIndex* ix, int64_t code, int64_t y) {
  int32_t lo = ix->codeStart[code];
  int32_t hi = ix->codeStart[code + 1] - 1;
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (ix->entryAt[mid] < y) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return standingEntry(ix, lo);
}

// icIsDeadAfter(start, code), for a start on the walk from the first record.
static bool deadAfter(const IcOpt* o, DeadIndex* ix, IcRecord* start, int64_t code, int64_t* steps) {
  if (!ix || code <= 0) return scanDeadAfter(o, start, code, steps);
  IcRecord* first = ix->first;
  int64_t y = start - first;
  if (y >= ix->records) return false;
  int32_t stop = ix->nextStop[y];
  if (code < ix->codes) {
    for (int32_t e = firstEntryFrom(ix, code, y); ix->entryAt[e] < stop; e = standingEntry(ix, e + 1)) {
      if (ix->entryEval[e] < y) continue;
      Verdict v = recordVerdict(o, first + ix->entryEval[e], code);
      if (v != vGoOn) return v == vDead;
    }
  }
  return stop < ix->records && isControl(first + stop, icsRet) && !readAfterRet(o, code);
}

// Takes down the entries of record p for codes it no longer names, and p
// itself from the active records when it has become a Void or a Nop.
static void deadIndexRefresh(DeadIndex* ix, IcRecord* p) {
  int64_t r = p - ix->first;
  if (isInactive(p)) ix->nextActive[r] = static_cast<int32_t>(stepIndex(ix, p));
  auto check = [&](int32_t e) {
    if (e >= 0 && ix->entryNext[e] == e && recordVerdict(ix->o, ix->first + ix->entryEval[e], ix->entryCode[e]) == vGoOn) {
      ix->entryNext[e] = e + 1;
    }
  };
  for (int32_t k = ix->recStart[r]; k < ix->recStart[r + 1]; k++) check(ix->recEntries[k]);
  check(ix->recMoved[r]);
}

// After writer p took the destination of the copy o (now cleared).
static void deadIndexCoalesced(DeadIndex* ix, IcRecord* p, int64_t x, IcRecord* o) {
  int64_t rp = p - ix->first;
  int64_t ro = o - ix->first;
  bool named = false;
  for (int32_t k = ix->recStart[rp]; k < ix->recStart[rp + 1]; k++) named |= ix->entryCode[ix->recEntries[k]] == x;
  if (!named) {
    auto move = [&](int32_t e) {
      if (e < 0 || ix->entryCode[e] != x || ix->entryNext[e] != e || ix->recMoved[rp] >= 0) return;
      ix->entryEval[e] = static_cast<int32_t>(rp);
      ix->recMoved[rp] = e;
    };
    for (int32_t k = ix->recStart[ro]; k < ix->recStart[ro + 1]; k++) move(ix->recEntries[k]);
    move(ix->recMoved[ro]);
  }
  deadIndexRefresh(ix, o);
  deadIndexRefresh(ix, p);
}

// ---- dead results ----

// True when a Void of code lies in [from, to): a temporary released there and
// taken again by the copy at `to` must not be written before that release.
static bool icVoidBetween(IcRecord* from, IcRecord* to, int64_t code) {
  for (IcRecord* r = from; r < to; r = icStep(r)) {
    if (r->op == icVoid && r->opnd1 == code) return true;
  }
  return false;
}

// icVoidBetween for records of the walk: a Void of code names it, so it is
// one of the standing entries of code in [from, to).
static bool voidBetween(DeadIndex* ix, IcRecord* from, IcRecord* to, int64_t code) {
  if (!ix || code <= 0) return icVoidBetween(from, to, code);
  if (code >= ix->codes) return false;
  int32_t a = static_cast<int32_t>(from - ix->first);
  int32_t b = static_cast<int32_t>(to - ix->first);
  for (int32_t e = firstEntryFrom(ix, code, a); ix->entryAt[e] < b; e = standingEntry(ix, e + 1)) {
    IcRecord* r = ix->first + ix->entryEval[e];
    if (ix->entryEval[e] >= a && r->op == icVoid && r->opnd1 == code) return true;
  }
  return false;
}

// Lists the writers when no fold pass has.
static void writersCollect(IcOpt* o) {
  ByteBuf_init(&o->writers, kListCapacity);
  o->writerSquares = 0;
  int64_t run = 0;
  IcRecord* first = icFirst(o->unit);
  for (IcRecord* p = first, *end = icEnd(o->unit); p < end; p = icStep(p)) {
    if (isWriter(p)) icListAppend(&o->writers, static_cast<int32_t>(p - first));
    run++;
    if (isStop(p)) {
      o->writerSquares += run * run;
      run = 0;
    }
  }
  o->writerSquares += run * run;
}

// True when o, the first record of a plain scan for code, is an ordinary record
// that reads it: most results are read at once, and this answers without a call
// (the scan would count no step).
static inline bool readFirst(const DeadIndex* ix, const IcRecord* o, const IcRecord* end, int64_t code) {
  return !ix && o < end && o->op != icNopFamily && (o->opnd2 == code || o->opnd3 == code || o->opnd4 == code);
}

// What a resumed pass (see IcOpt::deadResume) knows at the writer it has come back to.
struct ResumeMarks {
  IcRecord* first;        // the IC's first record
  const CtlEntry* ctl;    // ctlList: its stops end stretches, its cut entries are the labels dropped since
  int64_t ctlLeft;        // the entries before the records passed so far
  const int32_t* before;  // the writers the last pass coalesced, from the last to the first
  int64_t beforeCount;
  int64_t beforeAt;       // the first of them not passed yet
  bool changed;           // a record from the writer to the stop after it has changed since the last pass
};

// Whether p, which the last pass coalesced, may change again. That pass then
// asked whether p's new result is dead from the copy it cleared on, so the
// same question now differs only by the Voids between p and the next active
// record o that read the result; the only other change is to coalesce o too.
static bool mayCoalesceAgain(IcRecord* p, IcRecord* end) {
  int64_t result = p->op == icNopFamily ? p->opnd3 : p->opnd1;
  IcRecord* o = icStep(p);
  for (; o < end && isInactive(o); o = icStep(o)) {
    if (o->op == icVoid && (o->opnd2 == result || o->opnd3 == result || o->opnd4 == result)) return true;
  }
  return o < end && o->op == icCpy && o->opnd2 == result;
}

// Comes back to the writer at `at`; true when it must be visited.
static bool resumeAt(ResumeMarks* m, int32_t at, IcRecord* end) {
  while (m->ctlLeft > 0 && m->ctl[m->ctlLeft - 1].at > at) {
    uint8_t kind = m->ctl[--m->ctlLeft].kind;
    if (kind == icsJmp || kind == icsJcc || kind == icsRet) m->changed = false;
    if (kind == ctlCut) m->changed = true;
  }
  if (m->changed) return true;
  while (m->beforeAt < m->beforeCount && m->before[m->beforeAt] > at) m->beforeAt++;
  return m->beforeAt < m->beforeCount && m->before[m->beforeAt] == at && mayCoalesceAgain(m->first + at, end);
}

// Visits the writers from the last to the first, so that a removed read makes
// the writer before it dead in the same pass. A SysFn is never removed. A copy
// is never coalesced into a writer that stands before a release of the copy's
// destination.
int64_t icDropDeadResults(IcOpt* o) {
  IcRecord* first = icFirst(o->unit);
  IcRecord* end = icEnd(o->unit);
  int64_t slots = end - first;
  if (!o->writers.data) writersCollect(o);
  const int32_t* writers = reinterpret_cast<const int32_t*>(o->writers.data);
  int64_t n = o->writers.len / static_cast<int64_t>(sizeof(int32_t));
  const int32_t* covered = reinterpret_cast<const int32_t*>(o->covered.data);
  int64_t k = o->covered.data ? o->covered.len / static_cast<int64_t>(2 * sizeof(int32_t)) : 0;
  ByteBuf before = o->coalesced;
  ByteBuf_init(&o->coalesced, kListCapacity);
  ResumeMarks marks{first, reinterpret_cast<const CtlEntry*>(o->ctlList.data),
                    o->ctlList.data ? o->ctlList.len / static_cast<int64_t>(sizeof(CtlEntry)) : 0,
                    reinterpret_cast<const int32_t*>(before.data),
                    before.data ? before.len / static_cast<int64_t>(sizeof(int32_t)) : 0, 0, false};
  bool resume = o->deadResume && marks.ctl;
  // A resumed pass visits few writers: it makes the index only once its scans call for it.
  DeadIndex index;
  bool mayIndex = slots >= o->tuning.deadIndexMinRecords;
  bool indexed = !resume && mayIndex && longStretches(o, o->writerSquares, slots) && deadIndexBuild(o, &index);
  DeadIndex* ix = indexed ? &index : nullptr;
  int64_t steps = 0;
  int64_t budget = mayIndex && !indexed ? o->tuning.deadIndexScanBudget * slots : -1;
  int64_t count = 0;
  while (n > 0 && !interruptRequested) {  // a Ctrl-C leaves the rest as it is: the text is abandoned
    if (budget >= 0 && steps > budget) {
      budget = -1;
      if (deadIndexBuild(o, &index)) ix = &index;
    }
    // Records that icSkipUnreachable covered after the fold pass listed them are
    // no longer on the walk, and a cut-out record is no longer a writer. A writer
    // changes only when it or one before it is visited, so it is as it was listed.
    int32_t at = writers[--n];
    if (resume && !resumeAt(&marks, at, end)) continue;
    while (k > 0 && covered[2 * k - 2] > at) k--;
    IcRecord* p = first + at;
    if ((k > 0 && covered[2 * k - 1] > at) || !isWriter(p)) continue;
    bool call = p->op == icNopFamily;
    int64_t* result = call ? &p->opnd3 : &p->opnd1;
    IcRecord* q = ix ? nextActiveIndexed(ix, icStep(p)) : icNextActive(o, icStep(p));
    if (q < end && q->op == icCpy && q->opnd2 == *result && deadAfter(o, ix, q + 1, *result, &steps) &&
        !voidBetween(ix, icStep(p), q, q->opnd1)) {
      icNamesMove(o, *result, q->opnd1);
      *result = q->opnd1;
      icNamesAdd(o, q, -1);
      icClear(q);
      if (ix) deadIndexCoalesced(ix, p, *result, q);
      icListAppend(&o->coalesced, at);
      marks.changed = true;
      count++;
    }
    if (!call && !readFirst(ix, q, end, p->opnd1) && deadAfter(o, ix, q, p->opnd1, &steps)) {
      icNamesAdd(o, p, -1);
      icClear(p);
      if (ix) deadIndexRefresh(ix, p);
      marks.changed = true;
      count++;
    } else if (isControl(p, icsSysFnP) && deadAfter(o, ix, q, p->opnd3, &steps)) {
      icNamesAdd(o, p, -1);
      p->opnd2 = icsNop;
      if (ix) deadIndexRefresh(ix, p);
      marks.changed = true;
      count++;
    }
  }
  ByteBuf_release(&before);
  ByteBuf_release(&o->writers);
  if (ix) deadIndexFree(ix);
  return count;
}
