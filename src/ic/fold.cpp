// Known values and constant folding: every immediate is known, values flow
// forward through straight-line code, and arithmetic, comparisons and pure
// calls of known values are made at compile time.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/base.h"
#include "ic/optimize.h"
#include "runtime/runtime.h"

constexpr int kMaxFoldedArgs = 4;  // compile-time calls take at most this many arguments

// Per code, what the fold passes know of it in one entry, so that a lookup
// touches one cache line: every immediate (numbers, strings, tables, labels,
// built-in entries) is a known value, with the code internConst gives for
// that value; and a fold pass gives codes values as it walks, which hold
// while the entry's stamp is knownStamp, so forgetting them all takes a new
// stamp. An immediate is known as itself unless the pass has given its code
// another value. The table is codeFacts, from codeFactsBuild to
// codeFactsRelease; it grows with internConst. constByValue maps a value
// to the first code that carries it (open addressing; a pair is value, code + 1).
struct CodeFacts {
  int64_t known;       // the value the pass gave the code
  uint32_t stamp;      // known holds while this is knownStamp; 0 never does
  int32_t knownCanon;  // internConst(known) once asked for, else 0
  int64_t constValue;  // an immediate's value
  int32_t constCanon;  // an immediate: the first code of its value (above 0); else 0
  int32_t unused;
};
static_assert(sizeof(CodeFacts) == 32);
static ByteBuf codeFacts;
static int64_t factCodes;  // entries in codeFacts
static uint32_t knownStamp;
// constByValue maps a value to the first code that carries it (open
// addressing; a pair is value, code + 1).
static ByteBuf constByValue;
static int64_t constByValueUsed;

// The entry of code, growing the table to hold it (code is never negative).
static CodeFacts* factsAt(int64_t code) {
  if (code >= factCodes) {
    ByteBuf_growZeroed(&codeFacts, (code + 1) * static_cast<int64_t>(sizeof(CodeFacts)));
    factCodes = codeFacts.len / static_cast<int64_t>(sizeof(CodeFacts));
  }
  return reinterpret_cast<CodeFacts*>(codeFacts.data) + code;
}

// The entry of code, or null outside the table.
static CodeFacts* factsOf(int64_t code) {
  if (static_cast<uint64_t>(code) >= static_cast<uint64_t>(factCodes)) return nullptr;
  return reinterpret_cast<CodeFacts*>(codeFacts.data) + code;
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

// The first code of value v, entering code for it when v has none yet;
// doubles the table at half full.
static int64_t valueIndexAdd(uint64_t v, int64_t code) {
  Pair* slot = valueSlot(v);
  if (slot->value != 0) return static_cast<int64_t>(slot->value - 1);
  slot->key = v;
  slot->value = static_cast<uint64_t>(code) + 1;
  int64_t slots = constByValue.len / static_cast<int64_t>(sizeof(Pair));
  if (++constByValueUsed * 2 <= slots) return code;
  ByteBuf old = constByValue;
  valueIndexInit(slots * 2);
  const Pair* pairs = reinterpret_cast<const Pair*>(old.data);
  for (int64_t i = 0; i < slots; i++) {
    if (pairs[i].value == 0) continue;
    *valueSlot(pairs[i].key) = pairs[i];
    constByValueUsed++;
  }
  ByteBuf_release(&old);
  return code;
}

// Enters the immediate code of value v.
static void constEnter(int64_t code, int64_t v) {
  int64_t canon = valueIndexAdd(static_cast<uint64_t>(v), code);
  CodeFacts* f = factsAt(code);
  f->constValue = v;
  f->constCanon = static_cast<int32_t>(canon);
}

void codeFactsBuild(IcOpt* o) {
  int64_t n = opCount(o->unit);
  int64_t count = 0;
  for (int64_t code = kFirstOperandCode; code < n; code++) count += opEntry(o->unit, code)->kind == kindImm;
  int64_t slots = 64;
  while (slots < 2 * (count + 1)) slots *= 2;
  ByteBuf_release(&constByValue);
  valueIndexInit(slots);
  ByteBuf_release(&codeFacts);
  int64_t bytes = (n + 1) * static_cast<int64_t>(sizeof(CodeFacts));
  ByteBuf_init(&codeFacts, bytes > kListCapacity ? bytes : kListCapacity);
  codeFacts.len = codeFacts.cap;
  memset(codeFacts.data, 0, static_cast<size_t>(codeFacts.len));
  factCodes = codeFacts.len / static_cast<int64_t>(sizeof(CodeFacts));
  knownStamp = 0;
  for (int64_t code = kFirstOperandCode; code < n; code++) {
    const Operand* op = opEntry(o->unit, code);
    if (op->kind == kindImm) constEnter(code, op->value);
  }
}

// A fresh stamp forgets every value; when the stamps run out, they start again.
static void knownForgetAll() {
  if (++knownStamp != 0) return;
  CodeFacts* f = reinterpret_cast<CodeFacts*>(codeFacts.data);
  for (int64_t i = 0; i < factCodes; i++) f[i].stamp = 0;
  knownStamp = 1;
}

// Sets the value of a code (never negative).
static CodeFacts* knownSet(int64_t code, int64_t value) {
  CodeFacts* f = factsAt(code);
  f->known = value;
  f->stamp = knownStamp;
  f->knownCanon = 0;
  return f;
}

static void knownForget(int64_t code) {
  if (CodeFacts* f = factsOf(code)) f->stamp = 0;
}

// True for an immediate.
static bool isConstCode(int64_t code) {
  const CodeFacts* f = factsOf(code);
  return f && f->constCanon != 0;
}

// True, with the value in *v, when code has a known value at the current record.
static bool knownValue(int64_t code, int64_t* v) {
  const CodeFacts* f = factsOf(code);
  if (!f) return false;
  if (f->stamp == knownStamp) {
    *v = f->known;
    return true;
  }
  if (f->constCanon == 0) return false;
  *v = f->constValue;
  return true;
}

static int64_t internConst(IcOpt* o, int64_t v);

// internConst of the value the pass gave code, kept with the value.
static int32_t knownCanonFill(IcOpt* o, int64_t code) {
  int32_t canon = static_cast<int32_t>(internConst(o, factsOf(code)->known));
  factsOf(code)->knownCanon = canon;  // internConst may have moved the table
  return canon;
}

// internConst of the known value of code (above 0) with the value in *v, or 0
// when code has none.
static int64_t knownConstCode(IcOpt* o, int64_t code, int64_t* v) {
  const CodeFacts* f = factsOf(code);
  if (!f) return 0;
  if (f->stamp == knownStamp) {
    *v = f->known;
    return f->knownCanon != 0 ? f->knownCanon : knownCanonFill(o, code);
  }
  *v = f->constValue;
  return f->constCanon;
}

// The code of an immediate of value v, appending one to the operand table if
// new. Equal values share one code, so that a fold repeated in a later cycle
// changes nothing.
static int64_t internConst(IcOpt* o, int64_t v) {
  const Pair* known = valueSlot(static_cast<uint64_t>(v));
  if (known->value != 0) return static_cast<int64_t>(known->value - 1);
  int64_t code = opCount(o->unit);
  constEnter(code, v);
  Operand op;
  memset(&op, 0, sizeof op);
  op.kind = kindImm;
  op.aux = immNumber;
  op.value = v;
  op.name = nullptr;
  ByteBuf_append(&o->unit->operands, &op, sizeof op);
  return code;
}

// Makes p a Cpy of the constant v into its opnd1, which becomes known as v: a
// folded record keeps its destination.
static void makeConstCopy(IcOpt* o, IcRecord* p, int64_t v) {
  int64_t dest = p->opnd1;
  if (dest >= 0) knownSet(dest, v);
  int64_t c = internConst(o, v);
  if (dest >= 0) factsAt(dest)->knownCanon = static_cast<int32_t>(c);
  p->op = icCpy;
  p->opnd2 = c;
  p->opnd3 = 0;
  p->opnd4 = 0;
}

void codeFactsRelease() {
  ByteBuf_release(&constByValue);
  ByteBuf_release(&codeFacts);
  factCodes = 0;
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

static IdentityOperand identityOperand(int64_t code) {
  const CodeFacts* f = factsOf(code);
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

static void applyIdentity(IcOpt* o, IcRecord* p) {
  IdentityOperand a = identityOperand(p->opnd2);
  IdentityOperand b = identityOperand(p->opnd3);
  if (p->opnd2 != p->opnd3 && !a.isConst && !b.isConst) return;  // no identity can hold
  IdentityRows rows = kIdentityRows[static_cast<size_t>(p->op)];
  for (uint8_t i = rows.first; i < rows.last; i++) {
    const IcIdentity& id = kIdentities[i];
    if (!identityHolds(p, id, a, b)) continue;
    if (id.action == idZero) {
      makeConstCopy(o, p, 0);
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
static int64_t foldCall(IcOpt* o, IcRecord* p) {
  int64_t count = 0;
  int64_t n = icCallArgCount(p);
  int64_t* args = icCallArgs(p);
  int64_t values[kMaxFoldedArgs] = {};
  bool allKnown = true;
  for (int64_t i = 0; i < n; i++) {
    int64_t v;
    int64_t c = args[i] > 0 ? knownConstCode(o, args[i], &v) : 0;
    if (c == 0) {
      allKnown = false;
      continue;
    }
    if (i < kMaxFoldedArgs) values[i] = v;
    if (c != args[i]) count++;
    args[i] = c;
  }
  bool callable = opIsImm(o, p->opnd4) && opEntry(o->unit, p->opnd4)->aux == immRoutine;
  if (!allKnown || n > kMaxFoldedArgs || p->opnd2 != icsSysFnP || p->opnd3 <= 0 || !callable) {
    knownForget(p->opnd3);
    return count;
  }
  // The operand holds the entry of the target's convention; the compiler calls its own.
  BuiltinFn fn = reinterpret_cast<BuiltinFn>(aSubMsEntry(reinterpret_cast<void*>(opEntry(o->unit, p->opnd4)->value)));
  int64_t r = fn(values[0], values[1], values[2], values[3], 0, 0);
  IcRecord* ext = p + 1;
  *ext = IcRecord{0, p->opnd1 - 1, 0, 0, 0};
  p->opnd1 = p->opnd3;
  makeConstCopy(o, p, r);
  return count + 1;
}

// What the fold pass knows of the code's shape. A label that nothing names is
// no join, so the values known before it still hold after it. Code after a
// Jmp or Ret is not walked until a label that is named, and its jumps no
// longer count as naming their targets; when that label is named only by the
// Jmp just before the unwalked code, the values known at the Jmp hold there
// too. So a run of ifs decided at compile time folds in one pass instead of
// one cycle of passes per if.
struct FoldFlow {
  int32_t* refs;      // per code below codes: records other than its DefLb that name it
  int64_t codes;
  bool walking;       // false from a Jmp or Ret to the next label that is named
  int64_t jumpedTo;   // the target of the Jmp that stopped the walk; -1 none
};

static int32_t refsOf(const FoldFlow* f, int64_t code) { return code >= 0 && code < f->codes ? f->refs[code] : 1; }

// Starts from the name counts of o->names (made by icFuseCompares); a DefLb does not name its label.
static void foldFlowInit(const IcOpt* o, FoldFlow* f) {
  f->codes = opCount(o->unit);
  int64_t bytes = (f->codes > 0 ? f->codes : 1) * static_cast<int64_t>(sizeof(int32_t));
  f->refs = static_cast<int32_t*>(aMalloc(bytes));
  memset(f->refs, 0, static_cast<size_t>(bytes));
  int64_t counted = o->names.data ? o->names.len / static_cast<int64_t>(sizeof(int32_t)) : 0;
  if (counted > f->codes) counted = f->codes;
  if (counted > 0) memcpy(f->refs, o->names.data, static_cast<size_t>(counted) * sizeof(int32_t));
  f->walking = true;
  f->jumpedTo = -1;
}

static void foldFlowFree(FoldFlow* f) {
  aFree(f->refs, (f->codes > 0 ? f->codes : 1) * static_cast<int64_t>(sizeof(int32_t)));
}

static void stopWalk(FoldFlow* f, int64_t target) {
  f->walking = false;
  f->jumpedTo = target;
}

static void foldControl(IcOpt* o, IcRecord* p, int condState, int64_t* count, FoldFlow* flow) {
  switch (p->opnd2) {
    case icsDefLb:
      if (refsOf(flow, p->opnd3) > 0) knownForgetAll();
      break;
    case icsEnt: knownForgetAll(); break;
    case icsRet:
      knownForgetAll();
      stopWalk(flow, -1);
      break;
    case icsJmp: stopWalk(flow, p->opnd3); break;
    case icsJcc:
      if (condState == condFalse) {
        if (p->opnd3 > 0 && p->opnd3 < flow->codes) flow->refs[p->opnd3]--;
        *p = IcRecord{0, 0, 0, 0, 0};
      }
      if (condState == condTrue) {
        *p = IcRecord{0, 0, icsJmp, p->opnd3, 0};
        stopWalk(flow, p->opnd3);
      }
      break;
    case icsSysFn:
    case icsSysFnP: *count += foldCall(o, p); break;
    default: break;
  }
}

// Replaces a read operand by the constant of its known value.
static inline int64_t replaceKnown(IcOpt* o, int64_t* opnd) {
  int64_t code = *opnd;
  const CodeFacts* f = factsOf(code);
  if (code <= 0 || !f) return 0;
  int64_t c = f->constCanon;
  if (f->stamp == knownStamp) c = f->knownCanon != 0 ? f->knownCanon : knownCanonFill(o, code);
  if (c == 0 || c == code) return 0;
  *opnd = c;
  return 1;
}

// What the fold pass lists for the passes after it: the writers go straight
// into o->writers, made large enough for every record of the walk.
struct FoldLists {
  IcOpt* o;
  IcRecord* first;  // the IC's first record
  int32_t* writer;  // the next free entry of o->writers
  int64_t run;      // the length of the stretch since the last stop
};

// The fold pass is done with p: lists it.
static inline void foldNote(IcRecord* p, FoldLists* lists) {
  ctlListNote(lists->o, p);
  if (isWriter(p)) *lists->writer++ = static_cast<int32_t>(p - lists->first);
  ++lists->run;
  if (isStop(p)) {
    lists->o->writerSquares += lists->run * lists->run;
    lists->run = 0;
  }
}

// foldNote for a record outside the Nop family, which is no stop.
static inline void foldNoteOrdinary(IcRecord* p, FoldLists* lists) {
  if (isCompare(p->op)) {
    ctlListAdd(lists->o, p);
  } else if (p->op != icVoid) {
    lists->o->ctlGapActive = true;
  }
  if (p->op >= icSetCc && p->opnd1 > 0) *lists->writer++ = static_cast<int32_t>(p - lists->first);
  ++lists->run;
}

// Brings o->names up to date for the fold pass's changes to p, which was
// `before`; a call has been taken out of it already. The pass counts every
// change it makes but those of a Jcc, so an uncounted record other than a jump
// is as it was.
static void foldRecount(IcOpt* o, const IcRecord* p, const IcRecord& before, bool call, bool counted) {
  if (call) {
    icNamesAdd(o, p, 1);
  } else if (counted || isJump(&before)) {
    icNamesAdd(o, &before, -1);
    icNamesAdd(o, p, 1);
  }
}

// Known values flow forward through straight-line code and are forgotten at
// the labels that are joins (see FoldFlow), Ent, Ret and M64Shr; a comparison
// of known values decides the SetCc or Jcc that reads it.
int64_t icFoldPass(IcOpt* o) {
  knownForgetAll();
  FoldFlow flow;
  foldFlowInit(o, &flow);
  int condState = condOpen;
  int64_t count = 0;
  ctlListStart(o);
  IcRecord* first = icFirst(o->unit);
  IcRecord* end = icEnd(o->unit);
  ByteBuf_release(&o->writers);
  int64_t most = (end - first) * static_cast<int64_t>(sizeof(int32_t));  // pages never written cost nothing
  ByteBuf_init(&o->writers, most > kListCapacity ? most : kListCapacity);
  o->writerSquares = 0;
  FoldLists lists{o, first, reinterpret_cast<int32_t*>(o->writers.data), 0};
  for (IcRecord* p = first; p < end;) {
    if (!flow.walking) {
      if (isControl(p, icsDefLb) && refsOf(&flow, p->opnd3) > 0) {
        if (p->opnd3 != flow.jumpedTo || refsOf(&flow, p->opnd3) != 1) {
          knownForgetAll();
          condState = condOpen;
        }
        flow.walking = true;
        flow.jumpedTo = -1;
      } else if (isJump(p) && p->opnd3 > 0 && p->opnd3 < flow.codes) {
        flow.refs[p->opnd3]--;  // it never runs, so its target loses a way in
      }
      foldNote(p, &lists);
      p = icStep(p);
      continue;
    }
    // Releases and Nops, a good part of the IC, change nothing and are not
    // listed: a release only ends what is known of its code.
    if (p->op == icVoid && (p->opnd2 | p->opnd3 | p->opnd4) == 0) {
      if (p->opnd1 != 0) knownForget(p->opnd1);
      lists.run++;
      p++;
      continue;
    }
    if (isControl(p, icsNop)) {
      lists.run++;
      p = icStep(p);
      continue;
    }
    // The names of p leave o->names while a call is folded, and those of any other record when it changed.
    IcRecord before = *p;
    bool call = isCall(p);
    if (call) icNamesAdd(o, p, -1);
    int64_t countBefore = count;
    int64_t op0 = p->op;
    int64_t a, b;
    switch (op0) {
      case icNopFamily: foldControl(o, p, condState, &count, &flow); break;
      case icVoid:
      case icArySet:
      case icAryGet:
      case icAryChk: break;
      case icSetCc:
        if (condState != condOpen) makeConstCopy(o, p, condState == condTrue ? 1 : 0);
        break;
      case icCpy:
        if (knownValue(p->opnd2, &a)) {
          if (p->opnd1 >= 0) knownSet(p->opnd1, a);
          count += replaceKnown(o, &p->opnd2);
        }
        break;
      case icNeg:
        if (knownValue(p->opnd2, &a)) makeConstCopy(o, p, static_cast<int64_t>(0 - static_cast<uint64_t>(a)));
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
          makeConstCopy(o, p, r);
        } else if (!known) {
          applyIdentity(o, p);  // a refused fold is left whole, to fault when it runs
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
      foldRecount(o, p, before, call, count != countBefore);
      foldNote(p, &lists);
      p = icStep(p);
      continue;
    }
    count += replaceKnown(o, &p->opnd2) + replaceKnown(o, &p->opnd3) + replaceKnown(o, &p->opnd4);
    if (p->opnd1 != 0 && !(p->op == icCpy && isConstCode(p->opnd2))) {
      knownForget(p->opnd1);
    }
    foldRecount(o, p, before, call, count != countBefore);
    foldNoteOrdinary(p, &lists);
    p++;
  }
  o->writerSquares += lists.run * lists.run;
  o->writers.len = reinterpret_cast<uint8_t*>(lists.writer) - o->writers.data;
  ctlListFinish(o);
  foldFlowFree(&flow);
  return count;
}
