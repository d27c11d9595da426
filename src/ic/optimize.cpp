// The IC optimizer: rewrites the records of one text in place (nothing is
// inserted or moved) until a whole cycle of passes changes nothing.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/base.h"
#include "ic/ic.h"
#include "runtime/runtime.h"

ByteBuf constList;
ByteBuf knownList;
IcLabel* lblTable;
int64_t lblTableCount;

constexpr int64_t kListCapacity = 2048;
constexpr int64_t kStackCapacity = 256;
constexpr int kMaxFoldedArgs = 4;  // compile-time calls take at most this many arguments

// ---- record shapes ----

static bool isControl(const IcRecord* p, int64_t sub) { return p->op == icNopFamily && p->opnd2 == sub; }
static bool isJump(const IcRecord* p) { return isControl(p, icsJmp) || isControl(p, icsJcc); }
static bool isCall(const IcRecord* p) { return isControl(p, icsSysFn) || isControl(p, icsSysFnP); }
static bool isCompare(int64_t op) { return op >= icCmpEq && op <= icCmpRnz; }

static bool callReads(IcRecord* p, int64_t code) {
  int64_t n = icCallArgCount(p);
  int64_t* args = icCallArgs(p);
  for (int64_t i = 0; i < n; i++) {
    if (args[i] == code) return true;
  }
  return false;
}

static bool opFilled(int64_t code) { return code >= kFirstOperandCode && code < opCount(); }
static bool opIsImm(int64_t code) { return opFilled(code) && opEntry(code)->kind == kindImm; }

// ---- shared operations ----

// Cut-out records keep opnd3 and opnd4, which the IC dump still shows.
void icClear(IcRecord* p) {
  p->op = 0;
  p->opnd1 = 0;
  p->opnd2 = 0;
}

// Voids and Nops do nothing at run time, so the passes look past them.
static bool isInactive(const IcRecord* p) { return p->op == icVoid || isControl(p, icsNop); }

IcRecord* icNextActive(IcRecord* p) {
  IcRecord* end = icEnd();
  while (p < end && isInactive(p)) p = icStep(p);
  return p < end ? p : end;
}

// Identities and fusion test operands, not known values: only immediates count.
bool opIsConst(int64_t code, int64_t v) { return opIsImm(code) && opEntry(code)->value == v; }

// Every immediate (numbers, strings, tables, labels, built-in entries) is a known value.
// Beside constList, two indexes answer its searches at once: constByCode holds
// per code the position of its pair + 1 (0: none), and constByValue maps a
// value to the first code that carries it (open addressing; a pair is value,
// code + 1). Both grow with internConst.
static ByteBuf constByCode;
static ByteBuf constByValue;
static int64_t constByValueUsed;

// Records that pair `index` of constList is the one of code.
static void codeIndexSet(int64_t code, int64_t index) {
  int64_t need = (code + 1) * static_cast<int64_t>(sizeof(int32_t));
  if (need > constByCode.len) {
    int64_t old = constByCode.len;
    ByteBuf_reserve(&constByCode, need);
    constByCode.len = constByCode.cap;
    memset(constByCode.data + old, 0, static_cast<size_t>(constByCode.len - old));
  }
  reinterpret_cast<int32_t*>(constByCode.data)[code] = static_cast<int32_t>(index + 1);
}

static uint64_t valueHash(uint64_t v) {
  v *= 0x9E3779B97F4A7C15ull;
  return v ^ (v >> 29);
}

// The slot of value v in constByValue, or the empty slot where it belongs.
static Pair* valueSlot(uint64_t v) {
  Pair* slots = reinterpret_cast<Pair*>(constByValue.data);
  uint64_t mask = static_cast<uint64_t>(constByValue.len / static_cast<int64_t>(sizeof(Pair))) - 1;
  for (uint64_t i = valueHash(v) & mask;; i = (i + 1) & mask) {
    if (slots[i].value == 0 || slots[i].key == v) return &slots[i];
  }
}

static void valueIndexInit(int64_t slots) {
  ByteBuf_init(&constByValue, slots * static_cast<int64_t>(sizeof(Pair)));
  constByValue.len = constByValue.cap;
  memset(constByValue.data, 0, static_cast<size_t>(constByValue.len));
  constByValueUsed = 0;
}

// Enters code for v unless v has a code already; doubles the table at half full.
static void valueIndexAdd(uint64_t v, int64_t code) {
  Pair* slot = valueSlot(v);
  if (slot->value != 0) return;
  slot->key = v;
  slot->value = static_cast<uint64_t>(code) + 1;
  int64_t slots = constByValue.len / static_cast<int64_t>(sizeof(Pair));
  if (++constByValueUsed * 2 <= slots) return;
  ByteBuf old = constByValue;
  valueIndexInit(slots * 2);
  const Pair* pairs = reinterpret_cast<const Pair*>(old.data);
  for (int64_t i = 0; i < slots; i++) {
    if (pairs[i].value == 0) continue;
    *valueSlot(pairs[i].key) = pairs[i];
    constByValueUsed++;
  }
  ByteBuf_release(&old);
}

void constListBuild() {
  ByteBuf_init(&constList, kListCapacity);
  for (int64_t code = kFirstOperandCode, n = opCount(); code < n; code++) {
    const Operand* o = opEntry(code);
    if (o->kind != kindImm) continue;
    Pair pair{static_cast<uint64_t>(code), static_cast<uint64_t>(o->value)};
    ByteBuf_append(&constList, &pair, sizeof pair);
  }
  int64_t count = constList.len / static_cast<int64_t>(sizeof(Pair));
  int64_t slots = 64;
  while (slots < 2 * (count + 1)) slots *= 2;
  ByteBuf_release(&constByValue);
  valueIndexInit(slots);
  ByteBuf_release(&constByCode);
  ByteBuf_init(&constByCode, (opCount() + 1) * static_cast<int64_t>(sizeof(int32_t)));
  constByCode.len = constByCode.cap;
  memset(constByCode.data, 0, static_cast<size_t>(constByCode.len));
  const Pair* pairs = reinterpret_cast<const Pair*>(constList.data);
  for (int64_t i = 0; i < count; i++) {
    valueIndexAdd(pairs[i].value, static_cast<int64_t>(pairs[i].key));
    codeIndexSet(static_cast<int64_t>(pairs[i].key), i);
  }
}

// The value of an immediate, from its pair in constList.
static bool constValue(int64_t code, uint64_t* value) {
  if (code < 0 || (code + 1) * static_cast<int64_t>(sizeof(int32_t)) > constByCode.len) return false;
  int32_t index = reinterpret_cast<const int32_t*>(constByCode.data)[code];
  if (index == 0) return false;
  *value = reinterpret_cast<const Pair*>(constList.data)[index - 1].value;
  return true;
}

// knownList is a table by operand code: entry c is (stamp, value), and c is
// known while its stamp is knownStamp, so emptying the list takes a new stamp.
static uint64_t knownStamp;

static void knownInit() {
  int64_t bytes = opCount() * static_cast<int64_t>(sizeof(Pair));
  ByteBuf_init(&knownList, bytes > kListCapacity ? bytes : kListCapacity);
  knownList.len = knownList.cap;
  memset(knownList.data, 0, static_cast<size_t>(knownList.len));
  knownStamp = 1;
}

static void knownForgetAll() { knownStamp++; }

// The entry of a code (never negative), growing the table to hold it.
static Pair* knownEntry(int64_t code) {
  int64_t need = (code + 1) * static_cast<int64_t>(sizeof(Pair));
  if (need > knownList.len) {
    int64_t old = knownList.len;
    ByteBuf_reserve(&knownList, need);
    knownList.len = knownList.cap;
    memset(knownList.data + old, 0, static_cast<size_t>(knownList.len - old));
  }
  return reinterpret_cast<Pair*>(knownList.data) + code;
}

static void knownSet(int64_t code, uint64_t value) {
  if (code < 0) return;
  *knownEntry(code) = Pair{knownStamp, value};
}

static bool knownFind(int64_t code, uint64_t* value) {
  if (code < 0 || (code + 1) * static_cast<int64_t>(sizeof(Pair)) > knownList.len) return false;
  const Pair* entry = reinterpret_cast<const Pair*>(knownList.data) + code;
  if (entry->key != knownStamp) return false;
  *value = entry->value;
  return true;
}

static void knownForget(int64_t code) {
  if (code >= 0 && (code + 1) * static_cast<int64_t>(sizeof(Pair)) <= knownList.len) knownEntry(code)->key = 0;
}

// An immediate's value is cached in knownList on first use.
bool knownValue(int64_t code, int64_t* v) {
  uint64_t value;
  if (knownFind(code, &value)) {
    *v = static_cast<int64_t>(value);
    return true;
  }
  if (!constValue(code, &value)) return false;
  knownSet(code, value);
  *v = static_cast<int64_t>(value);
  return true;
}

// Equal values share one code, so that a fold repeated in a later cycle changes nothing.
int64_t internConst(int64_t v) {
  const Pair* known = valueSlot(static_cast<uint64_t>(v));
  if (known->value != 0) return static_cast<int64_t>(known->value - 1);
  int64_t code = opCount();
  Pair pair{static_cast<uint64_t>(code), static_cast<uint64_t>(v)};
  codeIndexSet(code, constList.len / static_cast<int64_t>(sizeof(Pair)));
  ByteBuf_append(&constList, &pair, sizeof pair);
  valueIndexAdd(static_cast<uint64_t>(v), code);
  Operand o;
  memset(&o, 0, sizeof o);
  o.kind = kindImm;
  o.aux = immNumber;
  o.value = v;
  o.name = nullptr;
  ByteBuf_append(&opTable, &o, sizeof o);
  return code;
}

// A folded record keeps its destination and becomes a copy of a constant.
void makeConstCopy(IcRecord* p, int64_t v) {
  knownSet(p->opnd1, static_cast<uint64_t>(v));
  p->op = icCpy;
  p->opnd2 = internConst(v);
  p->opnd3 = 0;
  p->opnd4 = 0;
}

// What one record of the walk tells icIsDeadAfter about a code.
enum Verdict : uint8_t { vGoOn, vRead, vDead };

static Verdict recordVerdict(IcRecord* p, int64_t code) {
  if (p->op != icNopFamily) {
    if (p->opnd2 == code || p->opnd3 == code || p->opnd4 == code) return vRead;
    return p->opnd1 == code ? vDead : vGoOn;
  }
  switch (p->opnd2) {
    case icsJmp:
    case icsJcc: return vRead;
    case icsRet: return vDead;
    case icsSysFn:
    case icsSysFnP:
      if (callReads(p, code)) return vRead;
      return p->opnd3 == code ? vDead : vGoOn;
    default: return vGoOn;
  }
}

// A forward scan of straight-line code: any jump may lead to a read, Ret ends
// the program, and an overwrite (a Void included) ends the value's life.
bool icIsDeadAfter(IcRecord* start, int64_t code) {
  IcRecord* end = icEnd();
  for (IcRecord* p = start; p < end; p = icStep(p)) {
    Verdict v = recordVerdict(p, code);
    if (v != vGoOn) return v == vDead;
  }
  return false;
}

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
  int64_t records;      // records in icBuf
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

// Below this many records the plain scans cost less than making the index.
int64_t icDeadIndexMinRecords = 2000;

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

static bool isStop(const IcRecord* p) { return isJump(p) || isControl(p, icsRet); }

// The index of the record after p on the walk, at most the record count.
static int64_t stepIndex(const DeadIndex* ix, IcRecord* p) {
  int64_t r = icStep(p) - icFirst();
  return r < ix->records ? r : ix->records;
}

// Makes the index of the current IC, or returns false when it would not fit one block.
static bool deadIndexBuild(DeadIndex* ix) {
  IcRecord* first = icFirst();
  IcRecord* end = icEnd();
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
  if (words * 4 > kLargestClass || entries >= INT32_MAX) return false;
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

  int32_t k = 0;
  int64_t r = 0;
  for (IcRecord* p = first; p < end; p = icStep(p)) {
    int64_t here = p - first;
    for (; r <= here; r++) ix->recStart[r] = k;
    ix->nextStop[here] = isStop(p) ? static_cast<int32_t>(here) : -1;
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

static void deadIndexFree(DeadIndex* ix) { aFree(ix->block, ix->blockBytes); }

// icNextActive(p) for a record p of the walk.
static IcRecord* nextActiveIndexed(DeadIndex* ix, IcRecord* p) {
  int32_t* next = ix->nextActive;
  int32_t r = static_cast<int32_t>(p - icFirst());
  if (r >= ix->records) return icEnd();
  while (next[r] != r) {
    next[r] = next[next[r]];
    r = next[r];
  }
  return r < ix->records ? icFirst() + r : icEnd();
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
static bool deadAfter(DeadIndex* ix, IcRecord* start, int64_t code) {
  if (!ix || code <= 0) return icIsDeadAfter(start, code);
  IcRecord* first = icFirst();
  int64_t y = start - first;
  if (y >= ix->records) return false;
  int32_t stop = ix->nextStop[y];
  if (code < ix->codes) {
    for (int32_t e = firstEntryFrom(ix, code, y); ix->entryAt[e] < stop; e = standingEntry(ix, e + 1)) {
      if (ix->entryEval[e] < y) continue;
      Verdict v = recordVerdict(first + ix->entryEval[e], code);
      if (v != vGoOn) return v == vDead;
    }
  }
  return stop < ix->records && isControl(first + stop, icsRet);
}

// Takes down the entries of record p for codes it no longer names, and p
// itself from the active records when it has become a Void or a Nop.
static void deadIndexRefresh(DeadIndex* ix, IcRecord* p) {
  int64_t r = p - icFirst();
  if (isInactive(p)) ix->nextActive[r] = static_cast<int32_t>(stepIndex(ix, p));
  auto check = [&](int32_t e) {
    if (e >= 0 && ix->entryNext[e] == e && recordVerdict(icFirst() + ix->entryEval[e], ix->entryCode[e]) == vGoOn) {
      ix->entryNext[e] = e + 1;
    }
  };
  for (int32_t k = ix->recStart[r]; k < ix->recStart[r + 1]; k++) check(ix->recEntries[k]);
  check(ix->recMoved[r]);
}

// After writer p took the destination of the copy o (now cleared).
static void deadIndexCoalesced(DeadIndex* ix, IcRecord* p, int64_t x, IcRecord* o) {
  int64_t rp = p - icFirst();
  int64_t ro = o - icFirst();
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

// ---- fusion of flag tests ----

// Needs the IC as the front end emits it: a SetCc, then the test of its flag
// against 0 that a Jcc or SetCc reads. Clears both and, for a test of
// equality, inverts the comparison the flag came from.
int64_t icFuseCompares() {
  int64_t count = 0;
  IcRecord* last = nullptr;
  IcRecord* end = icEnd();
  for (IcRecord* p = icFirst(); p < end; p = icStep(p)) {
    if (isCompare(p->op)) {
      last = p;
      continue;
    }
    if (p->op != icSetCc || !last) continue;
    int64_t flag = p->opnd1;
    IcRecord* q = icNextActive(p + 1);
    if (q == end || (q->op != icCmpEq && q->op != icCmpNe)) continue;
    if (q->opnd2 != flag || !opIsConst(q->opnd3, 0) || !icIsDeadAfter(q + 1, flag)) continue;
    if (q->op == icCmpEq) {
      if (last->op == icCmpRnz) continue;  // it has no inverse
      last->op = ((last->op - icCmpEq) ^ 1) + icCmpEq;
    }
    icClear(p);
    icClear(q);
    count++;
  }
  return count;
}

// ---- folding ----

// Arithmetic identities for one unknown operand, tried in table order per op.
enum : uint8_t { idSame, idLeft, idRight };                 // both the same code; a const k; b const k
enum : uint8_t { idZero, idCopyA, idCopyB, idNegA, idNegB };  // rewrite of the record
struct IcIdentity {
  int64_t op;      // arithmetic op
  uint8_t test;    // idSame, idLeft or idRight
  int64_t k;       // the constant the tested operand must have
  uint8_t action;  // how the record is rewritten
};
constexpr IcIdentity kIdentities[] = {
    // op    test      k   action
    {icAdd, idRight,  0, idCopyA},
    {icAdd, idLeft,   0, idCopyB},
    {icSub, idSame,   0, idZero},
    {icSub, idRight,  0, idCopyA},
    {icSub, idLeft,   0, idNegB},
    {icMul, idRight,  1, idCopyA},
    {icMul, idRight,  0, idZero},
    {icMul, idRight, -1, idNegA},
    {icMul, idLeft,   1, idCopyB},
    {icMul, idLeft,   0, idZero},
    {icMul, idLeft,  -1, idNegB},
    {icDiv, idRight,  1, idCopyA},
    {icDiv, idRight, -1, idNegA},
    {icAnd, idRight,  0, idZero},
    {icAnd, idRight, -1, idCopyA},
    {icAnd, idLeft,   0, idZero},
    {icAnd, idLeft,  -1, idCopyB},
};

static bool identityHolds(const IcRecord* p, const IcIdentity& id) {
  switch (id.test) {
    case idSame: return p->opnd2 == p->opnd3;
    case idLeft: return opIsConst(p->opnd2, id.k);
    default: return opIsConst(p->opnd3, id.k);
  }
}

static void applyIdentity(IcRecord* p) {
  for (const IcIdentity& id : kIdentities) {
    if (id.op != p->op || !identityHolds(p, id)) continue;
    if (id.action == idZero) {
      makeConstCopy(p, 0);
      return;
    }
    int64_t src = (id.action == idCopyA || id.action == idNegA) ? p->opnd2 : p->opnd3;
    p->op = (id.action == idCopyA || id.action == idCopyB) ? icCpy : icNeg;
    p->opnd2 = src;
    p->opnd3 = 0;
    p->opnd4 = 0;
    return;
  }
}

// The value of a op b as the program computes it; false for a division that
// would fault (by 0, or the smallest number by -1), which stays for run time.
static bool foldArith(int64_t op, int64_t a, int64_t b, int64_t* r) {
  uint64_t ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
  switch (op) {
    case icAdd: *r = static_cast<int64_t>(ua + ub); return true;
    case icSub: *r = static_cast<int64_t>(ua - ub); return true;
    case icMul: *r = static_cast<int64_t>(ua * ub); return true;
    case icAnd: *r = a & b; return true;
    case icShr: *r = a >> (b & 63); return true;
    default: break;
  }
  if (b == 0 || (a == INT64_MIN && b == -1)) return false;
  *r = op == icDiv ? a / b : a % b;
  return true;
}

static bool compareHolds(int64_t op, int64_t a, int64_t b) {
  switch (op) {
    case icCmpEq: return a == b;
    case icCmpNe: return a != b;
    case icCmpLt: return a < b;
    case icCmpGe: return a >= b;
    case icCmpLe: return a <= b;
    default: return a > b;
  }
}

// condState of the fold pass.
enum : int { condOpen = 0, condFalse = 2, condTrue = 3 };

// A call: known arguments become constants; a pure call whose arguments are
// all known is made at compile time and becomes a Cpy of its result.
static int64_t foldCall(IcRecord* p) {
  int64_t count = 0;
  int64_t n = icCallArgCount(p);
  int64_t* args = icCallArgs(p);
  int64_t values[kMaxFoldedArgs] = {};
  bool allKnown = true;
  for (int64_t i = 0; i < n; i++) {
    int64_t v;
    if (args[i] <= 0 || !knownValue(args[i], &v)) {
      allKnown = false;
      continue;
    }
    if (i < kMaxFoldedArgs) values[i] = v;
    int64_t c = internConst(v);
    if (c != args[i]) count++;
    args[i] = c;
  }
  bool callable = opIsImm(p->opnd4) && opEntry(p->opnd4)->aux == immRoutine;
  if (!allKnown || n > kMaxFoldedArgs || p->opnd2 != icsSysFnP || p->opnd3 <= 0 || !callable) {
    knownForget(p->opnd3);
    return count;
  }
  BuiltinFn fn = reinterpret_cast<BuiltinFn>(opEntry(p->opnd4)->value);
  int64_t r = fn(values[0], values[1], values[2], values[3], 0, 0);
  IcRecord* ext = p + 1;
  *ext = IcRecord{0, p->opnd1 - 1, 0, 0, 0};
  p->opnd1 = p->opnd3;
  makeConstCopy(p, r);
  return count + 1;
}

static void foldControl(IcRecord* p, int condState, int64_t* count) {
  switch (p->opnd2) {
    case icsDefLb:
    case icsEnt:
    case icsRet: knownForgetAll(); break;
    case icsJcc:
      if (condState == condFalse) *p = IcRecord{0, 0, 0, 0, 0};
      if (condState == condTrue) *p = IcRecord{0, 0, icsJmp, p->opnd3, 0};
      break;
    case icsSysFn:
    case icsSysFnP: *count += foldCall(p); break;
    default: break;
  }
}

// Replaces a read operand by the constant of its known value.
static int64_t replaceKnown(int64_t* opnd) {
  int64_t v;
  if (*opnd <= 0 || !knownValue(*opnd, &v)) return 0;
  int64_t c = internConst(v);
  if (c == *opnd) return 0;
  *opnd = c;
  return 1;
}

// Known values flow forward through straight-line code and are forgotten at
// labels, Ent, Ret and M64Shr; a comparison of known values decides the SetCc
// or Jcc that reads it.
int64_t icFoldPass() {
  knownInit();
  int condState = condOpen;
  int64_t count = 0;
  IcRecord* end = icEnd();
  for (IcRecord* p = icFirst(); p < end;) {
    int64_t op0 = p->op;
    int64_t a, b;
    switch (op0) {
      case icNopFamily: foldControl(p, condState, &count); break;
      case icVoid:
      case icArySet:
      case icAryGet: break;
      case icSetCc:
        if (condState != condOpen) makeConstCopy(p, condState == condTrue ? 1 : 0);
        break;
      case icCpy:
        if (knownValue(p->opnd2, &a)) {
          knownSet(p->opnd1, static_cast<uint64_t>(a));
          count += replaceKnown(&p->opnd2);
        }
        break;
      case icNeg:
        if (knownValue(p->opnd2, &a)) makeConstCopy(p, static_cast<int64_t>(0 - static_cast<uint64_t>(a)));
        break;
      case icCmpEq:
      case icCmpNe:
      case icCmpLt:
      case icCmpGe:
      case icCmpLe:
      case icCmpGt:
        condState = condOpen;
        if (knownValue(p->opnd2, &a) && knownValue(p->opnd3, &b)) {
          condState = compareHolds(op0, a, b) ? condTrue : condFalse;
          *p = IcRecord{0, 0, 0, 0, 0};
        }
        break;
      case icCmpRnz: condState = condOpen; break;
      case icAdd:
      case icSub:
      case icMul:
      case icDiv:
      case icMod:
      case icAnd:
      case icShr: {
        bool known = knownValue(p->opnd2, &a) && knownValue(p->opnd3, &b);
        int64_t r;
        if (known && foldArith(op0, a, b, &r)) {
          makeConstCopy(p, r);
        } else if (!known) {
          applyIdentity(p);  // a refused fold is left whole, to fault when it runs
        }
        break;
      }
      default: knownForgetAll(); break;
    }
    if (p->op != op0) count++;
    if (p->op == icCpy && p->opnd1 == p->opnd2) {
      *p = IcRecord{0, 0, 0, 0, 0};
      count++;
    }
    if (p->op == icNopFamily) {
      p = icStep(p);
      continue;
    }
    count += replaceKnown(&p->opnd2) + replaceKnown(&p->opnd3) + replaceKnown(&p->opnd4);
    if (p->opnd1 != 0 && !(p->op == icCpy && opIsImm(p->opnd2))) {
      knownForget(p->opnd1);
    }
    p++;
  }
  ByteBuf_release(&knownList);
  return count;
}

// ---- labels and jumps ----

// Needs nothing; run after the fold pass so that the table covers every code.
void lblTableBuild() {
  lblTableCount = opCount();
  int64_t bytes = lblTableCount * static_cast<int64_t>(sizeof(IcLabel));
  lblTable = static_cast<IcLabel*>(aMalloc(bytes));
  memset(lblTable, 0, static_cast<size_t>(bytes));
  IcRecord* end = icEnd();
  for (IcRecord* p = icFirst(); p < end; p = icStep(p)) {
    if (isControl(p, icsDefLb) && p->opnd3 >= 0 && p->opnd3 < lblTableCount) lblTable[p->opnd3] = IcLabel{p, 0, 0};
  }
}

// The table belongs to one cycle.
void lblTableFree() {
  aFree(lblTable, lblTableCount * static_cast<int64_t>(sizeof(IcLabel)));
  lblTable = nullptr;
  lblTableCount = 0;
}

// The table entry of a label that has a DefLb, else null: every pass passes
// over jumps to labels without one.
static IcLabel* labelOf(int64_t code) {
  if (code < 0 || code >= lblTableCount || !lblTable[code].def) return nullptr;
  return &lblTable[code];
}

// Needs lblTable. Rewrites the labels of jumps; a chain that comes back to a
// label it passed is an endless loop and keeps the last label reached.
int64_t icThreadJumps() {
  int64_t count = 0;
  int64_t chain = 0;
  IcRecord* end = icEnd();
  for (IcRecord* p = icFirst(); p < end; p = icStep(p)) {
    if (!isJump(p) || !labelOf(p->opnd3)) continue;
    int64_t from = p->opnd3;
    chain++;
    IcRecord* q = labelOf(p->opnd3)->def;
    while (q < end) {
      if (q->op == icVoid) {
        q++;
      } else if (q->op != icNopFamily) {
        break;
      } else if (q->opnd2 == icsJmp) {
        IcLabel* next = labelOf(q->opnd3);
        if (!next) break;
        q = next->def;
      } else if (q->opnd2 == icsDefLb) {
        IcLabel* l = labelOf(q->opnd3);
        if (!l || l->chain == chain) break;  // the chain has closed on itself
        l->chain = chain;
        p->opnd3 = q->opnd3;
        q++;
      } else if (q->opnd2 == icsNop) {
        q = icStep(q);
      } else {
        break;
      }
    }
    if (p->opnd3 != from) count++;
  }
  return count;
}

// Needs lblTable. Walks the code reachable from the entry, each label's code
// once; jumps from unreachable code do not count.
void icCountLabelUses() {
  ByteBuf stack;
  ByteBuf_init(&stack, kStackCapacity);
  IcRecord* first = icFirst();
  ByteBuf_append(&stack, &first, sizeof first);
  IcRecord* end = icEnd();
  while (stack.len > 0) {
    stack.len -= sizeof(IcRecord*);
    IcRecord* p;
    memcpy(&p, stack.data + stack.len, sizeof p);
    for (; p < end; p = icStep(p)) {
      if (isJump(p)) {
        IcLabel* l = labelOf(p->opnd3);
        if (!l) continue;
        if (l->uses == 0) ByteBuf_append(&stack, &l->def, sizeof l->def);
        l->uses++;
        if (p->opnd2 == icsJmp) break;
      } else if (isControl(p, icsRet)) {
        break;
      }
    }
  }
  ByteBuf_release(&stack);
}

// Needs the use counts of this cycle.
int64_t icDropDeadLabels() {
  int64_t count = 0;
  IcRecord* end = icEnd();
  for (IcRecord* p = icFirst(); p < end; p = icStep(p)) {
    if (!isControl(p, icsDefLb)) continue;
    IcLabel* l = labelOf(p->opnd3);
    if (!l || l->uses != 0) continue;
    p->opnd2 = 0;
    p->opnd3 = 0;
    count++;
  }
  return count;
}

// Nothing after a Jmp runs until the next label; the record after the jump
// becomes a Nop that covers the rest.
int64_t icSkipUnreachable() {
  int64_t count = 0;
  IcRecord* end = icEnd();
  for (IcRecord* p = icFirst(); p < end; p = icStep(p)) {
    if (!isControl(p, icsJmp) || !labelOf(p->opnd3)) continue;
    IcRecord* q = p + 1;
    while (q < end && !isControl(q, icsDefLb)) q = icStep(q);
    if (q > end) q = end;
    if (q - p < 2) continue;
    int64_t covered = (q - p) - 2;
    IcRecord* r = p + 1;
    bool already = r->op == icNopFamily && r->opnd2 == icsNop && r->opnd1 == covered;
    r->op = icNopFamily;
    r->opnd1 = covered;
    r->opnd2 = icsNop;
    if (!already) count++;
  }
  return count;
}

// A conditional jump takes its comparison with it.
int64_t icDropJumpToNext() {
  int64_t count = 0;
  IcRecord* last = nullptr;
  IcRecord* end = icEnd();
  for (IcRecord* p = icFirst(); p < end; p = icStep(p)) {
    if (isCompare(p->op)) {
      last = p;
      continue;
    }
    if (!isJump(p)) continue;
    IcRecord* next = icNextActive(p + 1);
    if (next == end || !isControl(next, icsDefLb) || next->opnd3 != p->opnd3) continue;
    bool conditional = p->opnd2 == icsJcc;
    icClear(p);
    if (conditional && last) icClear(last);
    count++;
  }
  return count;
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
  int32_t a = static_cast<int32_t>(from - icFirst());
  int32_t b = static_cast<int32_t>(to - icFirst());
  for (int32_t e = firstEntryFrom(ix, code, a); ix->entryAt[e] < b; e = standingEntry(ix, e + 1)) {
    IcRecord* r = icFirst() + ix->entryEval[e];
    if (ix->entryEval[e] >= a && r->op == icVoid && r->opnd1 == code) return true;
  }
  return false;
}

// Visits the writers from the last to the first, so that a removed read makes
// the writer before it dead in the same pass. A SysFn is never removed. A copy
// is never coalesced into a writer that stands before a release of the copy's
// destination.
int64_t icDropDeadResults() {
  IcRecord* end = icEnd();
  int64_t slots = end - icFirst();
  DeadIndex index;
  DeadIndex* ix = slots >= icDeadIndexMinRecords && deadIndexBuild(&index) ? &index : nullptr;
  int64_t bytes = (slots > 0 ? slots : 1) * static_cast<int64_t>(sizeof(IcRecord*));
  IcRecord** writers = static_cast<IcRecord**>(aMalloc(bytes));
  int64_t n = 0;
  for (IcRecord* p = icFirst(); p < end; p = icStep(p)) {
    if ((p->op >= icSetCc && p->opnd1 > 0) || (isCall(p) && p->opnd3 > 0)) writers[n++] = p;
  }
  int64_t count = 0;
  while (n > 0) {
    IcRecord* p = writers[--n];
    bool call = p->op == icNopFamily;
    int64_t* result = call ? &p->opnd3 : &p->opnd1;
    IcRecord* o = ix ? nextActiveIndexed(ix, icStep(p)) : icNextActive(icStep(p));
    if (o < end && o->op == icCpy && o->opnd2 == *result && deadAfter(ix, o + 1, *result) &&
        !voidBetween(ix, icStep(p), o, o->opnd1)) {
      *result = o->opnd1;
      icClear(o);
      if (ix) deadIndexCoalesced(ix, p, *result, o);
      count++;
    }
    if (!call && deadAfter(ix, o, p->opnd1)) {
      icClear(p);
      if (ix) deadIndexRefresh(ix, p);
      count++;
    } else if (isControl(p, icsSysFnP) && deadAfter(ix, o, p->opnd3)) {
      p->opnd2 = icsNop;
      if (ix) deadIndexRefresh(ix, p);
      count++;
    }
  }
  aFree(writers, bytes);
  if (ix) deadIndexFree(ix);
  return count;
}

// ---- driver ----

// Fusion once, then the cycle of passes until it changes nothing.
int64_t icOptimize() {
  constListBuild();
  int64_t total = icFuseCompares();
  for (int cycle = 0; cycle < kOptMaxCycles; cycle++) {
    int64_t before = total;
    total += icFoldPass();
    lblTableBuild();
    total += icThreadJumps();
    icCountLabelUses();
    total += icDropDeadLabels();
    total += icSkipUnreachable();
    total += icDropJumpToNext();
    total += icDropDeadResults();
    lblTableFree();
    if (total == before) break;
  }
  ByteBuf_release(&constList);
  ByteBuf_release(&constByValue);
  ByteBuf_release(&constByCode);
  if (codedump == 1) printf("optimize=%d\n", static_cast<int32_t>(static_cast<uint32_t>(total)));
  return total;
}
