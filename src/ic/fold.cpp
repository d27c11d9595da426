// Known values and constant folding: every immediate is known, values flow
// forward through straight-line code, and arithmetic, comparisons and pure
// calls of known values are made at compile time.
//
// A full pass walks the IC with a table of the values known at the current
// record. A pass over marked records finds what is known before a record from
// the index instead: the value the last record that set the code left, if it
// stands after the last barrier (a label, Ent, Ret, M64Shr), else the code's
// own value as an immediate. The pass keeps, per record, the value it left for
// the code it sets, and when that changes it visits the records that read the
// code until it is set again.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/base.h"
#include "ic/optimize.h"
#include "runtime/runtime.h"

constexpr int kMaxFoldedArgs = 4;  // compile-time calls take at most this many arguments

// Per code, what the fold passes know of it (FoldTables::codeFacts): an
// immediate's value and the first code of that value, and the value a full
// pass gave it, which holds while the entry's stamp is knownStamp (so
// forgetting every value takes a new stamp).
struct CodeFacts {
  int64_t known;       // the value the pass gave the code
  uint32_t stamp;      // known holds while this is knownStamp; 0 never does
  int32_t constCanon;  // an immediate: the first code of its value (above 0); else 0
  int64_t constValue;  // an immediate's value
};
static_assert(sizeof(CodeFacts) == 24);

// The entry of code, growing the table to hold it (code is never negative).
static CodeFacts* factsAt(FoldTables* fold, int64_t code) {
  if (code >= fold->factCodes) {
    ByteBuf_growZeroed(&fold->codeFacts, (code + 1) * static_cast<int64_t>(sizeof(CodeFacts)));
    fold->factCodes = fold->codeFacts.len / static_cast<int64_t>(sizeof(CodeFacts));
  }
  return reinterpret_cast<CodeFacts*>(fold->codeFacts.data) + code;
}

// The entry of code, or null outside the table.
static CodeFacts* factsOf(const FoldTables* fold, int64_t code) {
  if (static_cast<uint64_t>(code) >= static_cast<uint64_t>(fold->factCodes)) return nullptr;
  return reinterpret_cast<CodeFacts*>(fold->codeFacts.data) + code;
}

static uint64_t valueHash(uint64_t v) {
  v *= 0x9E3779B97F4A7C15ull;
  return v ^ (v >> 29);
}

// The slot of value v in constByValue, or the empty slot where it belongs.
static Pair* valueSlot(const FoldTables* fold, uint64_t v) {
  Pair* slots = reinterpret_cast<Pair*>(fold->constByValue.data);
  uint64_t mask = static_cast<uint64_t>(fold->constByValue.len / static_cast<int64_t>(sizeof(Pair))) - 1;
  for (uint64_t i = valueHash(v) & mask;; i = (i + 1) & mask) {
    if (slots[i].value == 0 || slots[i].key == v) return &slots[i];
  }
}

static void valueIndexInit(FoldTables* fold, int64_t slots) {
  ByteBuf_init(&fold->constByValue, slots * static_cast<int64_t>(sizeof(Pair)));
  fold->constByValue.len = fold->constByValue.cap;
  memset(fold->constByValue.data, 0, static_cast<size_t>(fold->constByValue.len));
  fold->constByValueUsed = 0;
}

// The first code of value v, entering code for it when v has none yet;
// doubles the table at half full.
static int64_t valueIndexAdd(FoldTables* fold, uint64_t v, int64_t code) {
  Pair* slot = valueSlot(fold, v);
  if (slot->value != 0) return static_cast<int64_t>(slot->value - 1);
  slot->key = v;
  slot->value = static_cast<uint64_t>(code) + 1;
  int64_t slots = fold->constByValue.len / static_cast<int64_t>(sizeof(Pair));
  if (++fold->constByValueUsed * 2 <= slots) return code;
  ByteBuf old = fold->constByValue;
  valueIndexInit(fold, slots * 2);
  const Pair* pairs = reinterpret_cast<const Pair*>(old.data);
  for (int64_t i = 0; i < slots; i++) {
    if (pairs[i].value == 0) continue;
    *valueSlot(fold, pairs[i].key) = pairs[i];
    fold->constByValueUsed++;
  }
  ByteBuf_release(&old);
  return code;
}

// Enters the immediate code of value v.
static void constEnter(FoldTables* fold, int64_t code, int64_t v) {
  int64_t canon = valueIndexAdd(fold, static_cast<uint64_t>(v), code);
  CodeFacts* f = factsAt(fold, code);
  f->constValue = v;
  f->constCanon = static_cast<int32_t>(canon);
}

void codeFactsBuild(IcOpt* opt) {
  FoldTables* fold = &opt->fold;
  int64_t n = opCount(opt);
  int64_t count = 0;
  for (int64_t code = kFirstOperandCode; code < n; code++) count += opEntry(opt, code)->kind == kindImm;
  int64_t slots = 64;
  while (slots < 2 * (count + 1)) slots *= 2;
  ByteBuf_release(&fold->constByValue);
  valueIndexInit(fold, slots);
  ByteBuf_release(&fold->codeFacts);
  int64_t bytes = (n + 1) * static_cast<int64_t>(sizeof(CodeFacts));
  ByteBuf_init(&fold->codeFacts, bytes > kListCapacity ? bytes : kListCapacity);
  fold->codeFacts.len = fold->codeFacts.cap;
  memset(fold->codeFacts.data, 0, static_cast<size_t>(fold->codeFacts.len));
  fold->factCodes = fold->codeFacts.len / static_cast<int64_t>(sizeof(CodeFacts));
  fold->knownStamp = 1;
  for (int64_t code = kFirstOperandCode; code < n; code++) {
    const Operand* o = opEntry(opt, code);
    if (o->kind == kindImm) constEnter(fold, code, o->value);
  }
}

// Equal values share one code, so that a fold repeated in a later cycle changes nothing.
int64_t internConst(IcOpt* opt, int64_t v) {
  const Pair* known = valueSlot(&opt->fold, static_cast<uint64_t>(v));
  if (known->value != 0) return static_cast<int64_t>(known->value - 1);
  int64_t code = opCount(opt);
  constEnter(&opt->fold, code, v);
  Operand o;
  memset(&o, 0, sizeof o);
  o.kind = kindImm;
  o.aux = immNumber;
  o.value = v;
  o.name = nullptr;
  ByteBuf_append(&opt->unit->operands, &o, sizeof o);
  return code;
}

// True for an immediate.
static bool isConstCode(const FoldTables* fold, int64_t code) {
  const CodeFacts* f = factsOf(fold, code);
  return f && f->constCanon != 0;
}

// What is known of code where no record of the stretch has set it: an
// immediate's own value.
static bool defaultValue(const FoldTables* fold, int64_t code, int64_t* v) {
  const CodeFacts* f = factsOf(fold, code);
  if (!f || f->constCanon == 0) return false;
  *v = f->constValue;
  return true;
}

// ---- the values known at a record ----

// What a full pass knows at the current record: the table of CodeFacts.
struct FullKnown {
  IcOpt* opt;
  int64_t live = 0;  // codes the pass has given a value that still holds

  bool known(int64_t code, int64_t* v) {
    const CodeFacts* f = factsOf(&opt->fold, code);
    if (!f) return false;
    if (f->stamp == opt->fold.knownStamp) {
      *v = f->known;
      return true;
    }
    if (f->constCanon == 0) return false;
    *v = f->constValue;
    return true;
  }
  void set(int64_t code, int64_t v) {
    CodeFacts* f = factsAt(&opt->fold, code);
    live += f->stamp != opt->fold.knownStamp;
    f->known = v;
    f->stamp = opt->fold.knownStamp;
  }
  void forget(int64_t code) {
    CodeFacts* f = factsOf(&opt->fold, code);
    if (!f) return;
    live -= f->stamp == opt->fold.knownStamp;
    f->stamp = 0;
  }
  // A fresh stamp forgets every value; when the stamps run out, they start again.
  void forgetAll() {
    live = 0;
    FoldTables* fold = &opt->fold;
    if (++fold->knownStamp != 0) return;
    CodeFacts* f = reinterpret_cast<CodeFacts*>(fold->codeFacts.data);
    for (int64_t i = 0; i < fold->factCodes; i++) f[i].stamp = 0;
    fold->knownStamp = 1;
  }
  // Whether the record left a value for code, and which.
  bool left(int64_t code, int64_t* v) {
    const CodeFacts* f = factsOf(&opt->fold, code);
    if (!f || f->stamp != opt->fold.knownStamp) return false;
    *v = f->known;
    return true;
  }
};

// The value known of code after the records up to and with y (a record of the
// walk), from the value its last setter left.
static bool factAfter(IcOpt* opt, int64_t code, int64_t y, int64_t* v);

// What a pass over marked records knows at record r: the index for what came
// before, and the one code r itself sets.
struct SparseKnown {
  IcOpt* opt;
  int32_t r;
  bool cleared = false;   // r forgot every value (a barrier)
  int64_t touched = 0;    // the code r set or forgot, 0 none
  bool touchedKnown = false;
  int64_t touchedValue = 0;

  bool known(int64_t code, int64_t* v) {
    if (code == touched && touched > 0) {
      if (touchedKnown) *v = touchedValue;
      return touchedKnown || defaultValue(&opt->fold, code, v);
    }
    if (cleared || !nameListed(opt, code)) return defaultValue(&opt->fold, code, v);
    return factAfter(opt, code, opt->index.walkPrev[r], v);
  }
  void touch(int64_t code, bool isKnown, int64_t v) {
    if (touched != 0 && touched != code) aInternalError("icFoldPass: internal error #0 : record %d", r);
    touched = code;
    touchedKnown = isKnown;
    touchedValue = v;
  }
  void set(int64_t code, int64_t v) { touch(code, true, v); }
  void forget(int64_t code) { touch(code, false, 0); }
  void forgetAll() {
    cleared = true;
    touched = 0;
  }
  bool left(int64_t code, int64_t* v) {
    if (code != touched || !touchedKnown) return false;
    *v = touchedValue;
    return true;
  }
};

static bool factAfter(IcOpt* opt, int64_t code, int64_t y, int64_t* v) {
  const FoldTables* fold = &opt->fold;
  if (y < 0) return defaultValue(fold, code, v);
  int32_t def = nameLastDefBefore(opt, code, y + 1);
  int32_t barrier = opt->index.barriers.pos[posSetLast(&opt->index.barriers, y)];
  if (def < 0 || def < barrier) return defaultValue(fold, code, v);
  if (!fold->effectKnown[def]) return defaultValue(fold, code, v);
  *v = fold->effectValue[def];
  return true;
}

// ---- folding one record ----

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

// The rows of kIdentities for each op, which stand together: [first, last).
struct IdentityRows {
  uint8_t first;
  uint8_t last;
};
constexpr auto kIdentityRows = [] {
  std::array<IdentityRows, 24> rows{};
  for (uint8_t i = 0; i < std::size(kIdentities); i++) {
    IdentityRows& r = rows[static_cast<size_t>(kIdentities[i].op)];
    if (r.last == 0) r.first = i;
    r.last = static_cast<uint8_t>(i + 1);
  }
  return rows;
}();

// An operand of an identity: whether it is an immediate, and its value.
struct IdentityOperand {
  bool isConst;
  int64_t value;
};

static IdentityOperand identityOperand(const FoldTables* fold, int64_t code) {
  const CodeFacts* f = factsOf(fold, code);
  if (!f || f->constCanon == 0) return IdentityOperand{false, 0};
  return IdentityOperand{true, f->constValue};
}

static bool identityHolds(const IcRecord* p, const IcIdentity& id, IdentityOperand a, IdentityOperand b) {
  switch (id.test) {
    case idSame: return p->opnd2 == p->opnd3;
    case idLeft: return a.isConst && a.value == id.k;
    default: return b.isConst && b.value == id.k;
  }
}

// A folded record keeps its destination and becomes a copy of a constant.
template <typename K>
static void makeConstCopy(IcRecord* p, int64_t v, K& k) {
  k.set(p->opnd1, v);
  p->op = icCpy;
  p->opnd2 = internConst(k.opt, v);
  p->opnd3 = 0;
  p->opnd4 = 0;
}

template <typename K>
static void applyIdentity(IcRecord* p, K& k) {
  IdentityOperand a = identityOperand(&k.opt->fold, p->opnd2);
  IdentityOperand b = identityOperand(&k.opt->fold, p->opnd3);
  if (p->opnd2 != p->opnd3 && !a.isConst && !b.isConst) return;  // no identity can hold
  IdentityRows rows = kIdentityRows[static_cast<size_t>(p->op)];
  for (uint8_t i = rows.first; i < rows.last; i++) {
    const IcIdentity& id = kIdentities[i];
    if (!identityHolds(p, id, a, b)) continue;
    if (id.action == idZero) {
      makeConstCopy(p, 0, k);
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

// Replaces a read operand by the constant of its known value.
template <typename K>
static int64_t replaceKnown(int64_t* opnd, K& k) {
  int64_t v;
  if (*opnd <= 0 || !k.known(*opnd, &v)) return 0;
  int64_t c = internConst(k.opt, v);
  if (c == *opnd) return 0;
  *opnd = c;
  return 1;
}

// A call: known arguments become constants; a pure call whose arguments are
// all known is made at compile time and becomes a Cpy of its result.
template <typename K>
static int64_t foldCall(IcRecord* p, K& k) {
  int64_t count = 0;
  int64_t n = icCallArgCount(p);
  int64_t* args = icCallArgs(p);
  int64_t values[kMaxFoldedArgs] = {};
  bool allKnown = true;
  for (int64_t i = 0; i < n; i++) {
    int64_t v;
    if (args[i] <= 0 || !k.known(args[i], &v)) {
      allKnown = false;
      continue;
    }
    if (i < kMaxFoldedArgs) values[i] = v;
    int64_t c = internConst(k.opt, v);
    if (c != args[i]) count++;
    args[i] = c;
  }
  bool callable = opIsImm(k.opt, p->opnd4) && opEntry(k.opt, p->opnd4)->aux == immRoutine;
  if (!allKnown || n > kMaxFoldedArgs || p->opnd2 != icsSysFnP || p->opnd3 <= 0 || !callable) {
    if (p->opnd3 > 0) k.forget(p->opnd3);
    return count;
  }
  // The operand holds the entry of the target's convention; the compiler calls its own.
  BuiltinFn fn = reinterpret_cast<BuiltinFn>(aSubMsEntry(reinterpret_cast<void*>(opEntry(k.opt, p->opnd4)->value)));
  int64_t r = fn(values[0], values[1], values[2], values[3], 0, 0);
  IcRecord* ext = p + 1;
  *ext = IcRecord{0, p->opnd1 - 1, 0, 0, 0};
  p->opnd1 = p->opnd3;
  makeConstCopy(p, r, k);
  return count + 1;
}

// Folds record p given what is known before it and the outcome of the last
// comparison (*cond), which a comparison sets. Returns the count.
template <typename K>
static int64_t foldRecord(IcRecord* p, K& k, int* cond) {
  int64_t count = 0;
  int64_t op0 = p->op;
  int64_t a, b;
  switch (op0) {
    case icNopFamily:
      switch (p->opnd2) {
        case icsDefLb:
        case icsEnt:
        case icsRet: k.forgetAll(); break;
        case icsJcc:
          if (*cond == condFalse) *p = IcRecord{0, 0, 0, 0, 0};
          if (*cond == condTrue) *p = IcRecord{0, 0, icsJmp, p->opnd3, 0};
          break;
        case icsSysFn:
        case icsSysFnP: count += foldCall(p, k); break;
        default: break;
      }
      break;
    case icVoid:
    case icArySet:
    case icAryGet:
    case icAryChk: break;
    case icSetCc:
      if (*cond != condOpen) makeConstCopy(p, *cond == condTrue ? 1 : 0, k);
      break;
    case icCpy:
      if (k.known(p->opnd2, &a)) {
        k.set(p->opnd1, a);
        count += replaceKnown(&p->opnd2, k);
      }
      break;
    case icNeg:
      if (k.known(p->opnd2, &a)) makeConstCopy(p, static_cast<int64_t>(0 - static_cast<uint64_t>(a)), k);
      break;
    case icCmpEq:
    case icCmpNe:
    case icCmpLt:
    case icCmpGe:
    case icCmpLe:
    case icCmpGt:
      *cond = condOpen;
      if (k.known(p->opnd2, &a) && k.known(p->opnd3, &b)) {
        *cond = compareHolds(op0, a, b) ? condTrue : condFalse;
        *p = IcRecord{0, 0, 0, 0, 0};
      }
      break;
    case icCmpRnz: *cond = condOpen; break;
    case icAdd:
    case icSub:
    case icMul:
    case icDiv:
    case icMod:
    case icAnd:
    case icShr: {
      bool known = k.known(p->opnd2, &a) && k.known(p->opnd3, &b);
      int64_t r;
      if (known && foldArith(op0, a, b, &r)) {
        makeConstCopy(p, r, k);
      } else if (!known) {
        applyIdentity(p, k);  // a refused fold is left whole, to fault when it runs
      }
      break;
    }
    default: k.forgetAll(); break;
  }
  if (p->op != op0) count++;
  if (p->op == icCpy && p->opnd1 == p->opnd2) {
    *p = IcRecord{0, 0, 0, 0, 0};
    count++;
  }
  if (p->op == icNopFamily) return count;
  count += replaceKnown(&p->opnd2, k) + replaceKnown(&p->opnd3, k) + replaceKnown(&p->opnd4, k);
  if (p->opnd1 != 0 && !(p->op == icCpy && isConstCode(&k.opt->fold, p->opnd2))) k.forget(p->opnd1);
  return count;
}

// ---- the passes ----

// A record's words, with those of its call group, to tell whether folding changed it.
struct RecordCopy {
  IcRecord rec[1 + icCallExtensions(kIcMaxCallArgs)];
  int n;
};

static void copyRecord(const IcOpt* opt, int32_t r, RecordCopy* c) {
  IcRecord* p = icFirst(opt) + r;
  c->n = isCall(p) ? static_cast<int>(1 + p->opnd1) : 1;
  if (c->n > static_cast<int>(sizeof c->rec / sizeof c->rec[0])) c->n = static_cast<int>(sizeof c->rec / sizeof c->rec[0]);
  memcpy(c->rec, p, static_cast<size_t>(c->n) * sizeof(IcRecord));
}

static bool sameRecord(const IcOpt* opt, int32_t r, const RecordCopy& c) {
  return memcmp(icFirst(opt) + r, c.rec, static_cast<size_t>(c.n) * sizeof(IcRecord)) == 0;
}

// A value known after a record that changed: the fold pass's work for its next run.
struct FoldEvent {
  int32_t pos;      // the value known after this record changed
  int32_t known;    // the value known there before, if any
  int64_t code;
  int64_t value;
};

void foldNoteChange(IcOpt* opt, int32_t r, const RecShape& before, const RecShape& after) {
  FoldTables* fold = &opt->fold;
  if (!fold->effectKnown) return;
  bool self = r == fold->current;
  bool content = before.op != after.op || before.dest != after.dest || before.readCount != after.readCount ||
                 memcmp(before.reads, after.reads, sizeof before.reads) != 0;
  if (after.onWalk && after.active && content && !(opt->index.recMarks[r] & kMarkFold)) {
    opt->index.recMarks[r] |= kMarkFold;
    listAppend(&fold->queue, r);
  }
  if (self) return;  // the running pass follows its own changes
  if (before.dest > 0 && before.dest != after.dest && nameListed(opt, before.dest) && after.onWalk) {
    listAppend(&fold->events, FoldEvent{r, fold->effectKnown[r], before.dest, fold->effectValue[r]});
    fold->effectKnown[r] = 0;
  }
  if (shapeBarrier(before) && !shapeBarrier(after) && after.onWalk) listAppend(&fold->merges, r);
}

// Notes the change of a folded record; a call made at compile time changes its group.
static void noteFolded(IcOpt* opt, int32_t r, const RecShape& before, bool wasCall) {
  if (wasCall && icFirst(opt)[r].op == icCpy) {
    icNoteCallFolded(opt, r, before);
  } else {
    icNoteChange(opt, r, before);
  }
}

// Records the value the record left for the code it sets; true when it changed.
template <typename K>
static bool leaveEffect(int32_t r, const RecShape& after, K& k, bool* oldKnown, int64_t* oldValue) {
  FoldTables* fold = &k.opt->fold;
  *oldKnown = fold->effectKnown[r];
  *oldValue = fold->effectValue[r];
  int64_t v = 0;
  bool known = after.dest > 0 && k.left(after.dest, &v);
  fold->effectKnown[r] = known;
  fold->effectValue[r] = known ? v : 0;
  return known != *oldKnown || (known && v != *oldValue);
}

static int64_t foldFull(IcOpt* opt) {
  FoldTables* fold = &opt->fold;
  const OptIndex& ix = opt->index;
  FullKnown k{opt};
  k.forgetAll();
  int cond = condOpen;
  int64_t count = 0;
  for (int32_t r = 0; r < ix.records; r = ix.walkNext[r]) {
    IcRecord* p = icFirst(opt) + r;
    if (p->op == icVoid && (p->opnd2 | p->opnd3 | p->opnd4) == 0) {
      if (p->opnd1 != 0) k.forget(p->opnd1);
      fold->effectKnown[r] = 0;
      continue;
    }
    if (isControl(p, icsNop)) continue;
    RecordCopy copy;
    copyRecord(opt, r, &copy);
    RecShape before = recShape(opt, r);
    bool wasCall = isCall(p);
    fold->current = r;
    count += foldRecord(p, k, &cond);
    if (!sameRecord(opt, r, copy)) noteFolded(opt, r, before, wasCall);
    fold->current = -1;
    bool oldKnown;
    int64_t oldValue;
    leaveEffect(r, recShape(opt, r), k, &oldKnown, &oldValue);
  }
  return count;
}

// ---- the pass over marked records ----

// Work of one sparse pass, in the order of the records: a barrier that went
// away, a record to fold, a value that changed after a record.
enum : int { workMerge = 0, workFold = 1, workEvent = 2 };

static uint64_t workKey(int64_t pos, int kind, int64_t index) {
  return static_cast<uint64_t>(pos) << 34 | static_cast<uint64_t>(kind) << 32 | static_cast<uint64_t>(index);
}

static void pushFold(IcOpt* opt, int32_t r) {
  if (!onWalk(opt, r) || (opt->index.recMarks[r] & kMarkHeap)) return;
  opt->index.recMarks[r] |= kMarkHeap;
  heapPush<uint64_t>(&opt->fold.heap, workKey(r, workFold, 0));
}

static void pushEvent(FoldTables* fold, int32_t pos, int64_t code, bool known, int64_t value) {
  int64_t index = fold->running.len / static_cast<int64_t>(sizeof(FoldEvent));
  listAppend(&fold->running, FoldEvent{pos, known, code, value});
  heapPush<uint64_t>(&fold->heap, workKey(pos, workEvent, index));
}

static bool sameFact(const FoldTables* fold, int64_t code, bool aKnown, int64_t a, bool bKnown, int64_t b) {
  int64_t d;
  if (!aKnown && defaultValue(fold, code, &d)) aKnown = true, a = d;
  if (!bKnown && defaultValue(fold, code, &d)) bKnown = true, b = d;
  return aKnown == bKnown && (!aKnown || a == b);
}

// The value of code known after pos changed from (known, value): fold its readers again.
static void factChanged(IcOpt* opt, int32_t pos, int64_t code, bool known, int64_t value) {
  int64_t now = 0;
  bool nowKnown = factAfter(opt, code, pos, &now);
  if (sameFact(&opt->fold, code, known, value, nowKnown, now)) return;
  int32_t end = opt->index.barriers.pos[posSetFirst(&opt->index.barriers, pos + 1)];
  nameUsesAfter(opt, code, pos, end, pushFold);
}

// The barrier at b went away: what the stretch before it left now flows into
// the stretch after it. The shorter of the two is walked: the codes the one
// before left known, or every record of the one after.
static void mergeAt(IcOpt* opt, int32_t b) {
  if (!onWalk(opt, b)) return;
  FoldTables* fold = &opt->fold;
  OptIndex& ix = opt->index;
  int32_t start = ix.barriers.pos[posSetLast(&ix.barriers, b)];
  int32_t end = ix.barriers.pos[posSetFirst(&ix.barriers, b)];
  if (end > ix.records) end = ix.records;
  if (end - b < b - start) {
    for (int32_t x = b; x < end; x = ix.walkNext[x]) pushFold(opt, x);
    return;
  }
  if (!fold->seenStamps.data) {
    ByteBuf_init(&fold->seenStamps, (ix.codes + 1) * static_cast<int64_t>(sizeof(int32_t)));
    fold->seenStamps.len = fold->seenStamps.cap;
    memset(fold->seenStamps.data, 0, static_cast<size_t>(fold->seenStamps.len));
  }
  int32_t* seen = reinterpret_cast<int32_t*>(fold->seenStamps.data);
  fold->mergeStamp++;
  for (int32_t x = ix.walkPrev[b]; x >= 0 && x >= start; x = ix.walkPrev[x]) {
    RecShape s = recShape(opt, x);
    if (s.dest <= 0 || !nameListed(opt, s.dest) || seen[s.dest] == fold->mergeStamp) continue;
    seen[s.dest] = fold->mergeStamp;
    if (fold->effectKnown[x]) pushEvent(fold, b, s.dest, false, 0);
  }
}

// The outcome of the comparison that stands last before r, when this cycle's
// pass decided it.
static int condBefore(IcOpt* opt, int32_t r) {
  int32_t i = posSetLast(&opt->index.compares, r - 1);
  if (i <= 0 || opt->fold.decidedCycle[i] != opt->cycle) return condOpen;
  return opt->fold.decidedHolds[i] ? condTrue : condFalse;
}

static int64_t foldAt(IcOpt* opt, int32_t r) {
  FoldTables* fold = &opt->fold;
  OptIndex& ix = opt->index;
  IcRecord* p = icFirst(opt) + r;
  if (isInactive(p)) return 0;
  RecordCopy copy;
  copyRecord(opt, r, &copy);
  RecShape before = recShape(opt, r);
  bool wasCall = isCall(p);
  bool compare = isCompare(p->op);
  SparseKnown k;
  k.opt = opt;
  k.r = r;
  int cond = compare ? condOpen : condBefore(opt, r);
  fold->current = r;
  int64_t count = foldRecord(p, k, &cond);
  bool changed = !sameRecord(opt, r, copy);
  if (changed) noteFolded(opt, r, before, wasCall);
  fold->current = -1;
  RecShape after = recShape(opt, r);
  bool oldKnown;
  int64_t oldValue;
  if (before.dest > 0 && before.dest != after.dest) {
    // The record no longer sets the code: the setter before it counts again.
    pushEvent(fold, r, before.dest, fold->effectKnown[r], fold->effectValue[r]);
    fold->effectKnown[r] = 0;
  }
  if (leaveEffect(r, after, k, &oldKnown, &oldValue) && after.dest == before.dest)
    pushEvent(fold, r, after.dest, oldKnown, oldValue);
  if (compare && cond != condOpen) {
    int32_t i = posSetIndex(&ix.compares, r);
    fold->decidedCycle[i] = opt->cycle;
    fold->decidedHolds[i] = cond == condTrue;
    int32_t next = ix.compares.pos[posSetFirst(&ix.compares, r + 1)];
    for (int32_t j = posSetFirst(&ix.readers, r + 1); ix.readers.pos[j] < next; j = posSetFirst(&ix.readers, ix.readers.pos[j] + 1))
      pushFold(opt, ix.readers.pos[j]);
  }
  return count;
}

static int64_t foldSparse(IcOpt* opt) {
  FoldTables* fold = &opt->fold;
  OptIndex& ix = opt->index;
  ByteBuf queue = fold->queue, merges = fold->merges;
  fold->running = fold->events;
  fold->queue = ByteBuf{};
  fold->merges = ByteBuf{};
  fold->events = ByteBuf{};
  fold->heap.len = 0;
  const int32_t* q = reinterpret_cast<const int32_t*>(queue.data);
  for (int64_t i = 0, n = queue.data ? queue.len / 4 : 0; i < n; i++) {
    ix.recMarks[q[i]] &= static_cast<uint8_t>(~kMarkFold);
    pushFold(opt, q[i]);
  }
  const int32_t* m = reinterpret_cast<const int32_t*>(merges.data);
  for (int64_t i = 0, n = merges.data ? merges.len / 4 : 0; i < n; i++) heapPush<uint64_t>(&fold->heap, workKey(m[i], workMerge, 0));
  for (int64_t i = 0, n = fold->running.data ? fold->running.len / static_cast<int64_t>(sizeof(FoldEvent)) : 0; i < n; i++)
    heapPush<uint64_t>(&fold->heap, workKey(reinterpret_cast<FoldEvent*>(fold->running.data)[i].pos, workEvent, i));
  int64_t count = 0;
  while (!heapEmpty(fold->heap)) {
    uint64_t key = heapPop<uint64_t>(&fold->heap);
    int32_t pos = static_cast<int32_t>(key >> 34);
    int kind = static_cast<int>((key >> 32) & 3);
    if (kind == workMerge) {
      mergeAt(opt, pos);
    } else if (kind == workFold) {
      ix.recMarks[pos] &= static_cast<uint8_t>(~kMarkHeap);
      if (onWalk(opt, pos)) count += foldAt(opt, pos);
    } else {
      FoldEvent e = reinterpret_cast<FoldEvent*>(fold->running.data)[key & 0xFFFFFFFFu];
      factChanged(opt, e.pos, e.code, e.known, e.value);
    }
  }
  ByteBuf_release(&queue);
  ByteBuf_release(&merges);
  ByteBuf_release(&fold->running);
  return count;
}

// ---- the plain passes ----

static bool isBarrierRecord(const IcRecord* p) {
  if (p->op == icNopFamily) return p->opnd2 == icsDefLb || p->opnd2 == icsEnt || p->opnd2 == icsRet;
  return p->op == 1 || p->op == 15 || p->op >= icM64Shr || p->op < 0;
}

// Whether a record the pass changed may change again when it is folded next:
// what folding left stays as it is (a known value folded in stays known,
// a decided comparison is gone) but for an identity that a constant folded
// into an operand now allows.
static bool mayFoldAgain(const FoldTables* fold, const IcRecord* p) {
  if (p->op < icAdd || p->op > icShr) return false;
  IdentityOperand a = identityOperand(fold, p->opnd2), b = identityOperand(fold, p->opnd3);
  IdentityRows rows = kIdentityRows[static_cast<size_t>(p->op)];
  for (uint8_t i = rows.first; i < rows.last; i++) {
    if (identityHolds(p, kIdentities[i], a, b)) return true;
  }
  return false;
}

template <typename T>
static inline void put(ByteBuf* list, const T& item) {
  memcpy(list->data + list->len, &item, sizeof item);
  list->len += static_cast<int64_t>(sizeof item);
}

// Folds the walk records from `from` up to `to`, starting with what is known
// there (k) and the comparison outcome *cond. The first pass (list) lists
// every record; a later one keeps the control list's kinds and marks what
// its changes touch: the dead-result stretch of every change, and the fold's
// own stretch (`barrier`) for a change that may fold again. At each barrier
// of the list it passes, gone or not, it keeps for the part before it the
// comparison outcome it leaves and whether nothing is known at its end.
static int64_t foldStretch(IcOpt* opt, int32_t from, int32_t to, FullKnown& k, int* cond, bool list, int64_t barrier) {
  PlainLists& plain = opt->plain;
  int64_t count = 0;
  IcRecord* first = icFirst(opt);
  PlainCursor stops = plainCursor(plain.stops);
  PlainCtl* ctl = plainCtl(&plain);
  int64_t ctls = plainCtlCount(&plain);
  int64_t c = list ? 0
                    : std::lower_bound(ctl, ctl + ctls, from, [](const PlainCtl& e, int64_t y) { return e.at < y; }) - ctl;
  // The next barrier of the list, and the part that ends there.
  const int32_t* at = plainAt(plain.barriers);
  int64_t part = list ? -1 : barrier;
  int64_t nextBarrier = list || part + 1 >= plainCount(plain.barriers) ? INT64_MAX : at[part + 1];
  auto endPart = [&]() {
    if (part < 0) return;
    plain.segCond.data[part] = static_cast<uint8_t>(*cond);
    plain.emptyEnd.data[part] = k.live == 0;
  };
  bool quietSince = true;  // only inactive records since the list's last entry
  for (IcRecord *p = first + from, *end = first + to; p < end;) {
    int32_t r = static_cast<int32_t>(p - first);
    if (list && (r == 0 || isBarrierRecord(p))) {
      endPart();
      part = plainCount(plain.barriers);
      put(&plain.barriers, r);
      put(&plain.segMarks, uint8_t{0});
      put(&plain.segCond, uint8_t{0});
      put(&plain.emptyEnd, uint8_t{0});
    } else {
      while (!list && r >= nextBarrier) {
        endPart();
        part++;
        nextBarrier = part + 1 < plainCount(plain.barriers) ? at[part + 1] : INT64_MAX;
      }
    }
    if (p->op == icVoid && (p->opnd2 | p->opnd3 | p->opnd4) == 0) {
      if (p->opnd1 != 0) k.forget(p->opnd1);
      p++;
      continue;
    }
    if (isControl(p, icsNop)) {
      p = icStep(p);
      continue;
    }
    // Folding counts every change it makes but the decision of a Jcc.
    bool jcc = isControl(p, icsJcc);
    bool call = isCall(p);
    int64_t changes = foldRecord(p, k, cond);
    count += changes;
    bool folded = call && p->op == icCpy;
    if (folded) plain.onWalk.data[r + 1] = 1;
    bool changed = changes != 0 || (jcc && !isControl(p, icsJcc));
    if (list) {
      uint8_t kind = ctlKindOf(p);
      if (ctlListed(kind)) {
        put(&plain.ctl, PlainCtl{r, static_cast<int32_t>(p->opnd3), kind, quietSince ? gapQuiet : gapBusy});
        quietSince = true;
      } else if (kind == ctlActive) {
        quietSince = false;
      }
      if (isStop(p)) put(&plain.stops, r);
      if (isWriter(p)) put(&plain.writers, r);
      if (changed && mayFoldAgain(&opt->fold, p)) plain.segMarks.data[plain.segMarks.len - 1] = 1;
    } else if (changed) {
      while (c < ctls && ctl[c].at < r) c++;
      bool entry = c < ctls && ctl[c].at == r;
      if (entry) ctl[c].kind = ctlKindOf(p);
      plainMarkDead(&plain, cursorFirst(&stops, r));
      if (mayFoldAgain(&opt->fold, p)) plainMarkFold(&plain, barrier);
      if (isInactive(p)) {
        if (!entry) plainGapTouched(&plain, c);
        plainNoteInactive(opt, r, c);
      }
      if (jcc) {
        plain.jumpsChanged = plain.chainsChanged = plain.nextChanged = true;
        plain.coverChanged |= isControl(p, icsJmp);
      }
    }
    p = icStep(p);
  }
  // The parts whose barriers went with the records after the last one folded end here too.
  endPart();
  while (!list && part + 1 < plainCount(plain.barriers) && at[part + 1] < to) {
    part++;
    endPart();
  }
  return count;
}

// The first plain pass walks everything and makes the lists; a later one
// folds again each stretch between barriers that is marked, or whose first
// comparison outcome changed, from the outcome the stretch before left.
static int64_t foldPlain(IcOpt* opt) {
  PlainLists& plain = opt->plain;
  FullKnown k{opt};
  int cond = condOpen;
  if (!plain.built) {
    plainListsStart(opt);
    k.forgetAll();
    int64_t count = foldStretch(opt, 0, static_cast<int32_t>(icEnd(opt) - icFirst(opt)), k, &cond, true, 0);
    plainListsFinish(opt);
    return count;
  }
  if (plain.foldMarks == 0) return 0;  // nothing to fold again; no comparison outcome changed either
  plain.foldMarks = 0;
  int64_t count = 0;
  const int32_t* at = plainAt(plain.barriers);
  int64_t n = plainCount(plain.barriers);
  int32_t records = static_cast<int32_t>(icEnd(opt) - icFirst(opt));
  const int8_t* left = reinterpret_cast<const int8_t*>(plain.segCond.data);
  uint8_t* marks = plain.segMarks.data;
  // Entry 0 starts the first stretch; a later entry starts one while its record is still a barrier.
  auto starts = [&](int64_t b) { return b == 0 || (plainOnWalk(&plain, at[b]) && isBarrierRecord(icFirst(opt) + at[b])); };
  for (int64_t m = 0; m < n; m++) {
    if (!marks[m]) continue;
    // The stretch of barrier i: the barriers after it that have gone belong to
    // it. When the outcome it leaves changes, the next stretch follows.
    int64_t i = m;
    while (!starts(i)) i--;
    for (bool again = true; again && i < n;) {
      int64_t j = i + 1;
      while (j < n && !starts(j)) j++;
      int old = left[j - 1];
      for (int64_t b = i; b < j; b++) marks[b] = 0;
      k.forgetAll();
      cond = i > 0 ? int{left[i - 1]} : int{condOpen};
      count += foldStretch(opt, at[i], j < n ? at[j] : records, k, &cond, false, i);
      again = cond != old;
      i = j;
    }
    m = i - 1;
  }
  return count;
}

int64_t icFoldPass(IcOpt* opt, PassMode mode) {
  if (mode == passPlain) return foldPlain(opt);
  FoldTables* fold = &opt->fold;
  OptIndex& ix = opt->index;
  if (!fold->effectKnown) {
    fold->effectValue = optTakeArray<int64_t>(opt, ix.records + 1);
    fold->effectKnown = optTakeZeroed<uint8_t>(opt, ix.records + 1);
    fold->decidedCycle = optTakeZeroed<int32_t>(opt, ix.compares.count + 2);
    fold->decidedHolds = optTakeArray<uint8_t>(opt, ix.compares.count + 2);
  }
  compareKillsDefer(opt, true);
  int64_t count;
  if (mode == passAll) {
    const int32_t* q = reinterpret_cast<const int32_t*>(fold->queue.data);
    for (int64_t i = 0, n = fold->queue.data ? fold->queue.len / 4 : 0; i < n; i++)
      ix.recMarks[q[i]] &= static_cast<uint8_t>(~kMarkFold);
    ByteBuf_release(&fold->queue);
    ByteBuf_release(&fold->events);
    ByteBuf_release(&fold->merges);
    count = foldFull(opt);
  } else {
    count = foldSparse(opt);
  }
  compareKillsDefer(opt, false);
  return count;
}

void codeFactsRelease(IcOpt* opt) {
  FoldTables* fold = &opt->fold;
  for (ByteBuf* list : {&fold->constByValue, &fold->codeFacts, &fold->queue, &fold->events, &fold->merges, &fold->heap,
                        &fold->seenStamps, &fold->running})
    ByteBuf_release(list);
}
