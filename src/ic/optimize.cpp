// The IC optimizer: rewrites the records of one text in place (nothing is
// inserted or moved) until a whole cycle of passes changes nothing.
#include <cstdio>
#include <cstring>

#include "driver/driver.h"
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
static int64_t callArgCount(IcRecord* p) { return icWords(p)[5]; }
static int64_t* callArgs(IcRecord* p) { return icWords(p) + 6; }

static bool callReads(IcRecord* p, int64_t code) {
  int64_t n = callArgCount(p);
  int64_t* args = callArgs(p);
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
IcRecord* icNextActive(IcRecord* p) {
  IcRecord* end = icEnd();
  while (p < end && (p->op == icVoid || isControl(p, icsNop))) p = icStep(p);
  return p < end ? p : end;
}

// Identities and fusion test operands, not known values: only immediates count.
bool opIsConst(int64_t code, int64_t v) { return opIsImm(code) && opEntry(code)->value == v; }

// Every immediate (numbers, strings, tables, labels, built-in entries) is a known value.
void constListBuild() {
  ByteBuf_init(&constList, kListCapacity);
  for (int64_t code = kFirstOperandCode, n = opCount(); code < n; code++) {
    const Operand* o = opEntry(code);
    if (o->kind == kindImm) PairList_set(&constList, static_cast<uint64_t>(code), static_cast<uint64_t>(o->value));
  }
}

// An immediate's value is cached in knownList on first use.
bool knownValue(int64_t code, int64_t* v) {
  uint64_t value;
  if (PairList_find(&knownList, static_cast<uint64_t>(code), &value)) {
    *v = static_cast<int64_t>(value);
    return true;
  }
  if (!PairList_find(&constList, static_cast<uint64_t>(code), &value)) return false;
  PairList_set(&knownList, static_cast<uint64_t>(code), value);
  *v = static_cast<int64_t>(value);
  return true;
}

// Equal values share one code, so that a fold repeated in a later cycle changes nothing.
int64_t internConst(int64_t v) {
  const Pair* pairs = reinterpret_cast<const Pair*>(constList.data);
  for (int64_t i = 0, n = constList.len / static_cast<int64_t>(sizeof(Pair)); i < n; i++) {
    if (static_cast<int64_t>(pairs[i].value) == v) return static_cast<int64_t>(pairs[i].key);
  }
  int64_t code = opCount();
  PairList_set(&constList, static_cast<uint64_t>(code), static_cast<uint64_t>(v));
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
  PairList_set(&knownList, static_cast<uint64_t>(p->opnd1), static_cast<uint64_t>(v));
  p->op = icCpy;
  p->opnd2 = internConst(v);
  p->opnd3 = 0;
  p->opnd4 = 0;
}

// A forward scan of straight-line code: any jump may lead to a read, Ret ends
// the program, and an overwrite (a Void included) ends the value's life.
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
      case icsRet: return true;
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
  int64_t n = callArgCount(p);
  int64_t* args = callArgs(p);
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
    PairList_remove(&knownList, static_cast<uint64_t>(p->opnd3));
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
    case icsRet: knownList.len = 0; break;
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
  ByteBuf_init(&knownList, kListCapacity);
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
          PairList_set(&knownList, static_cast<uint64_t>(p->opnd1), static_cast<uint64_t>(a));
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
      default: knownList.len = 0; break;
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
      PairList_remove(&knownList, static_cast<uint64_t>(p->opnd1));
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

// Visits the writers from the last to the first, so that a removed read makes
// the writer before it dead in the same pass. A SysFn is never removed. A copy
// is never coalesced into a writer that stands before a release of the copy's
// destination.
int64_t icDropDeadResults() {
  IcRecord* end = icEnd();
  int64_t slots = end - icFirst();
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
    IcRecord* o = icNextActive(icStep(p));
    if (o < end && o->op == icCpy && o->opnd2 == *result && icIsDeadAfter(o + 1, *result) &&
        !icVoidBetween(icStep(p), o, o->opnd1)) {
      *result = o->opnd1;
      icClear(o);
      count++;
    }
    if (!call && icIsDeadAfter(o, p->opnd1)) {
      icClear(p);
      count++;
    } else if (isControl(p, icsSysFnP) && icIsDeadAfter(o, p->opnd3)) {
      p->opnd2 = icsNop;
      count++;
    }
  }
  aFree(writers, bytes);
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
  if (codedump == 1) printf("optimize=%d\n", static_cast<int32_t>(static_cast<uint32_t>(total)));
  return total;
}
