// Threaded code: the IC translated into records whose operands are direct
// pointers to 64-bit storage, and the dispatch loop that runs them.
#include <cstring>
#include <utility>

#include "base/base.h"
#include "interp/interp.h"
#include "platform/platform.h"
#include "runtime/runtime.h"

int64_t threadedDummy;

// The unit AEs_threaded_compile translates: its IC and operand table in, its
// threaded code out.
static Unit* xl;

// The threaded code lives in a piece of the compiler's memory of its own, the
// one piece that a running program reads (and may not write): the records,
// and before them a cell per operand code for the immediates they read
// through a pointer. Its pages are committed as it fills and kept for the
// next text; the unit's threaded buffer is a view of the records.
constexpr int64_t kThreadedAreaSize = int64_t{4} << 30;
constexpr int64_t kThreadedCommitStep = int64_t{1} << 20;
static uint8_t* threadedArea;
static int64_t threadedCommitted;  // bytes of the area committed from its start
static int64_t* immCells;          // by operand code, at the area's start

// What a call passes for an empty argument or a position past its last one.
static int64_t threadedZero;

constexpr int64_t kGrowMargin = 2048;  // room made before each IC record
constexpr int kMaxCallArgs = 6;

// The comparison that the next Jcc or SetCc reads.
struct PendingCompare {
  int64_t kind;        // 0..5 as CmpEq..CmpGt, 6 for CmpRnz
  int64_t* left;       // storage of the left operand; null for CmpRnz or none yet
  int64_t* right;      // storage of the right operand
  bool rightConst;     // the right operand is a number, rightValue
  int64_t rightValue;
};

// The compare kind that holds for (y, x) when `kind` holds for (x, y), by kind.
#define SNAPC_IC_MIRROR(name, number, cc, mirror, inverse, meaning) {number, ic##mirror - icCmpEq},
constexpr auto kMirroredOp = icOpFacts<int64_t>({SNAPC_IC_OPS(SNAPC_IC_MIRROR)}, 0);
#undef SNAPC_IC_MIRROR
constexpr const int64_t* kMirrored = kMirroredOp.data() + icCmpEq;

// The element checks passed before the record being translated: one that
// repeats them is not translated.
static IcChecksPassed checksPassed;

// Storage pointer of operand `code`: an immediate's cell, else the variable's
// value cell.
static int64_t* storage(int64_t code) {
  if (code < 0 || code >= opCount(xl)) aInternalError("AEs_threaded_compile: internal error #0: operand %lld", static_cast<long long>(code));
  Operand* e = opEntry(xl, code);
  if (e->kind != kindImm) return reinterpret_cast<int64_t*>(e->value);
  immCells[code] = e->value;
  return &immCells[code];
}

// Commits the area so that the records have room for `more` bytes after len.
static void threadedRoom(int64_t more) {
  ByteBuf* t = &xl->threaded;
  int64_t need = (t->data - threadedArea) + t->len + more;
  if (need > kThreadedAreaSize)
    aInternalError("AEs_threaded_compile: internal error #3: %lld bytes of threaded code", static_cast<long long>(need));
  if (need > threadedCommitted) {
    int64_t upTo = (need + kThreadedCommitStep - 1) / kThreadedCommitStep * kThreadedCommitStep;
    if (upTo > kThreadedAreaSize) upTo = kThreadedAreaSize;
    if (!memCommit(threadedArea + threadedCommitted, upTo - threadedCommitted))
      aFatalError("AEs_threaded_compile: out of memory for threaded code");
    threadedCommitted = upTo;
  }
  t->cap = threadedCommitted - (t->data - threadedArea);
}

static int64_t ptr(const int64_t* p) { return reinterpret_cast<int64_t>(p); }

// The cell whose value the record emitted last leaves in the accumulator
// register (as far as a straight walk knows); 0 for none. Operands that
// commute are turned to read it on the left, where the accumulator forms read.
static int64_t accCell;

// The word of a record with op number `op` (1 to 4 for a to d) that names
// the cell whose value it leaves in the accumulator; 0 for none.
static int accWritten(int64_t op) {
  if (op == TCpy2 || op == TCpy2A || op == TAryGet || op == TAryGetK || op == TAryGetA || op == TAryGetKA) return 3;
  if (op == TIncJLt || op == TIncJLtA || (op >= TStepJEq && op <= TStepJGt) || (op >= TAddJEq && op <= TAddJGt) ||
      (op >= TOpSetJ && op < TOpA) || (op >= TStepJA && op < TIncJLtA))
    return 2;
  bool plain = op == TCpy || (op >= TAdd && op <= TSetGt) || op == TM64Shr || op == TNeg;
  bool fused = (op >= TAddK && op <= TM64ShrK) || (op >= TOpJmp && op < TOpJ) || (op >= TOpA && op <= TModKA) ||
               op == TCpyA || (op >= TDivM && op < TStepJA) || (op >= TSubRA && op < TStepJP) || op == TLoadA;
  return plain || fused ? 1 : 0;
}

// True for a record that leaves the accumulator as it found it: a jump that
// stores nothing, or an element store. (A store through a wild index into a
// variable's cell is not seen by a later read of that variable from the
// accumulator, as it is not by a variable kept in a register by native code.)
static bool accPassed(int64_t op) {
  return (op >= TJEq && op <= TJmp && op != TIncJLt) || (op >= TJEqK && op <= TJGtK) || op == TArySet ||
         op == TArySetK || (op >= TAryJEq && op <= TAryJGt) || (op >= TOpJ && op < TOpSetJ) ||
         (op >= TJEqA && op < TCpyA) || op == TArySetA || op == TArySetKA || op == TArySetIA ||
         (op >= TStepJP && op <= TIncJLtP) || (op >= TAryJA && op < TAryGetKA) || op == TArySetKIA || op == TAryChk;
}

// The cell whose value the accumulator holds after record t, when it held
// cell `before`'s value before it; 0 for none.
static int64_t accAfter(const ThreadedOp* t, int64_t before) {
  int written = accWritten(t->op);
  if (written) return (&t->op)[written];
  return accPassed(t->op) ? before : 0;
}

// Turns record t into its form that reads the accumulator in place of an
// operand naming `cell`, which the accumulator holds, where it has one (a
// paired copy only when its first copy does not write that cell). An
// operation that commutes, or a compare, first takes the cell to its left.
static void readAccumulator(ThreadedOp* t, int64_t cell) {
  constexpr int64_t kPlain[] = {0, 2, 4, -1, -1, 6, 8};  // ORDER THREADED_OP TAdd..TShr
  int64_t op = t->op;
  // A chain whose first operation commutes and reads two cells (Add, Mul, And in THREADED_ALU_FORMS' V form).
  bool chainCommutes = op >= TChain && op < TOpJ && (op - TChain) / kChainSeconds % 2 == 0 &&
                       (op - TChain) / kChainSeconds / 2 != 1 && (op - TChain) / kChainSeconds / 2 != 4;
  if (t->c == cell && t->b != cell &&
      (op == TAdd || op == TMul || op == TAnd || (op >= TJEq && op <= TJGt) || chainCommutes)) {
    std::swap(t->b, t->c);
    if (op >= TJEq && op <= TJGt) op = t->op = TJEq + kMirrored[op - TJEq];
  }
  if (t->b == cell) {
    if (op >= TAdd && op <= TShr && kPlain[op - TAdd] >= 0) op = TOpA + kPlain[op - TAdd];
    else if (op >= TAddK && op <= TShrK && op != TDivK && op != TModK) op = TOpA + kPlain[op - TAddK] + 1;
    else if (op == TDivK || op == TModK) op = op == TDivK ? TDivKA : TModKA;
    else if (op >= TDivM && op < TDivMA) op += TDivMA - TDivM;
    else if (op >= TJEq && op <= TJGt) op = TJEqA + op - TJEq;
    else if (op >= TJEqK && op <= TJGtK) op = TJEqKA + op - TJEqK;
    else if (op >= TStepJEq && op <= TStepJGt) op = TStepJA + op - TStepJEq;
    else if (op >= TAddJEq && op <= TAddJGt) op = TAddJA + op - TAddJEq;
    else if (op == TIncJLt) op = TIncJLtA;
    else if (op == TCpy) op = TCpyA;
    else if (op == TAryGet) op = TAryGetA;
    else if (op >= TChain && op < TOpJ) op += TChainA - TChain;
  }
  if (op != t->op) {
    t->op = op;
  } else if (t->c == cell && op >= TSub && op <= TShr && op != TMul && op != TAnd) {
    constexpr int64_t kRight[] = {TSubRA, -1, TDivRA, TModRA, -1, TShrRA};  // ORDER THREADED_OP TSub..TShr
    t->op = kRight[op - TSub];
  } else if (t->c == cell && (op == TArySet || op == TArySetK)) {
    t->op = op == TArySet ? TArySetA : TArySetKA;
  } else if (t->b == cell && (op == TArySet || op == TArySetK)) {
    t->op = op == TArySet ? TArySetIA : TArySetKIA;
  } else if (t->b == cell && op == TAryGetK) {
    t->op = TAryGetKA;
  } else if (t->c == cell && op >= TAryJEq && op <= TAryJGt) {
    t->op = TAryJA + op - TAryJEq;
  } else if (t->d == cell && op == TCpy2 && t->a != cell) {
    t->op = TCpy2A;
  }
}

static void emit(int64_t op, int64_t a, int64_t b, int64_t c, int64_t d) {
  ThreadedOp* t = reinterpret_cast<ThreadedOp*>(xl->threaded.data + xl->threaded.len);
  *t = ThreadedOp{op, a, b, c, d};
  xl->threaded.len += sizeof(ThreadedOp);
  accCell = accAfter(t, accCell);
}

// True when operand `code` is the number `value` or, with any = true, any number.
static bool isNumber(int64_t code, bool any, int64_t value) {
  if (code <= 0 || code >= opCount(xl)) return false;
  const Operand* e = opEntry(xl, code);
  return e->kind == kindImm && e->aux == immNumber && (any || e->value == value);
}

static bool isNumber(int64_t code) { return isNumber(code, true, 0); }
static int64_t numberOf(int64_t code) { return opEntry(xl, code)->value; }
static int64_t negated(int64_t v) { return static_cast<int64_t>(0 - static_cast<uint64_t>(v)); }

// The first record from r on that is neither a Void nor a Nop with its records.
static IcRecord* nextSignificant(IcRecord* r, IcRecord* end) {
  while (r < end && (r->op == icVoid || (r->op == icNopFamily && r->opnd2 == icsNop))) r = icStep(r);
  return r;
}

// The Jcc that comes next from p on, or null.
static IcRecord* jccFrom(IcRecord* p, IcRecord* end) {
  IcRecord* jcc = nextSignificant(p, end);
  return jcc < end && jcc->op == icNopFamily && jcc->opnd2 == icsJcc ? jcc : nullptr;
}

// The compare that comes next after r when it compares code with another
// operand, on either side: sets the compare kind as read with code on the
// left, and the other operand; else null.
static IcRecord* compareWith(IcRecord* r, IcRecord* end, int64_t code, int64_t* kind, int64_t* other) {
  IcRecord* cmp = nextSignificant(r + 1, end);
  if (cmp >= end || cmp->op < icCmpEq || cmp->op > icCmpGt) return nullptr;
  *kind = cmp->op - icCmpEq;
  if (cmp->opnd2 == code && cmp->opnd3 != code) {
    *other = cmp->opnd3;
  } else if (cmp->opnd3 == code && cmp->opnd2 != code) {
    *other = cmp->opnd2;
    *kind = kMirrored[*kind];
  } else {
    return nullptr;
  }
  return cmp;
}

// When r starts "x = x + 1; compare x < constant; Jcc", emits the fused loop
// step and returns the record after the Jcc; else returns null.
static IcRecord* fuseLoopStep(IcRecord* r, IcRecord* end) {
  if (r->opnd1 != r->opnd2 || !isNumber(r->opnd3, false, 1)) return nullptr;
  IcRecord* cmp = nextSignificant(r + 1, end);
  if (cmp >= end || cmp->op != icCmpLt || cmp->opnd2 != r->opnd1 || !isNumber(cmp->opnd3, true, 0)) return nullptr;
  IcRecord* jcc = jccFrom(cmp + 1, end);
  if (!jcc) return nullptr;
  emit(TIncJLt, jcc->opnd3, ptr(storage(r->opnd1)), opEntry(xl, cmp->opnd3)->value, 0);
  return icStep(jcc);
}

// When r adds a number K to a variable or subtracts it, as "x = x + K" or
// "x = x - K", or adds a variable y, as "x = x + y", reports x and the step:
// the signed number with *byVar false, else y's code.
static bool stepOf(const IcRecord* r, int64_t* var, int64_t* step, bool* byVar) {
  *var = r->opnd1;
  int64_t other = -1;
  if (r->opnd2 == *var) other = r->opnd3;
  else if (r->opnd3 == *var && r->op == icAdd) other = r->opnd2;
  if (other < 0) return false;
  *byVar = !isNumber(other);
  if (*byVar) {
    if (r->op != icAdd || other <= 0 || other >= opCount(xl)) return false;
    *step = other;
  } else {
    *step = r->op == icAdd ? numberOf(other) : negated(numberOf(other));
  }
  return true;
}

// When r starts "x = x + step; compare x with y; Jcc" (any compare, y a
// number or a variable), emits the fused step and returns the record after
// the Jcc; else returns null. The pending compare becomes the fused one.
static IcRecord* fuseStepJump(IcRecord* r, IcRecord* end, PendingCompare* pc) {
  int64_t var, step;
  bool byVar;
  if (!stepOf(r, &var, &step, &byVar)) return nullptr;
  int64_t kind, other;
  IcRecord* cmp = compareWith(r, end, var, &kind, &other);
  IcRecord* jcc = cmp ? jccFrom(cmp + 1, end) : nullptr;
  if (!jcc) return nullptr;
  *pc = PendingCompare{kind, storage(var), storage(other), false, 0};
  if (byVar) emit(TAddJEq + kind, jcc->opnd3, ptr(pc->left), ptr(pc->right), ptr(storage(step)));
  else emit(TStepJEq + kind, jcc->opnd3, ptr(pc->left), ptr(pc->right), step);
  return icStep(jcc);
}

// True when a Void of `code` comes before anything but Voids and Nops from p on.
static bool voidFollows(IcRecord* p, IcRecord* end, int64_t code) {
  for (; p < end && (p->op == icVoid || (p->op == icNopFamily && p->opnd2 == icsNop)); p = icStep(p))
    if (p->op == icVoid && p->opnd1 == code) return true;
  return false;
}

// When r computes a temporary index "t = x +- K" that only the next array
// read or write uses, emits the array operation with the add and returns the
// record after it; else returns null.
static IcRecord* fuseIndexAdd(IcRecord* r, IcRecord* end) {
  int64_t t = r->opnd1, x, k;
  if (r->opnd2 != t && isNumber(r->opnd3) && (r->op == icAdd || r->op == icSub)) {
    x = r->opnd2;
    k = r->op == icAdd ? numberOf(r->opnd3) : negated(numberOf(r->opnd3));
  } else if (r->op == icAdd && r->opnd3 != t && isNumber(r->opnd2)) {
    x = r->opnd3;
    k = numberOf(r->opnd2);
  } else {
    return nullptr;
  }
  IcRecord* ary = nextSignificant(r + 1, end);
  if (ary >= end || ary->opnd3 != t || ary->opnd2 == t) return nullptr;
  if (ary->op == icAryGet && (ary->opnd1 == t || voidFollows(ary + 1, end, t))) {
    emit(TAryGetK, ptr(storage(ary->opnd2)), ptr(storage(x)), ptr(storage(ary->opnd1)), k);
  } else if (ary->op == icArySet && ary->opnd4 != t && voidFollows(ary + 1, end, t)) {
    emit(TArySetK, ptr(storage(ary->opnd2)), ptr(storage(x)), ptr(storage(ary->opnd4)), k);
  } else {
    return nullptr;
  }
  return icStep(ary);
}

// True when a record from p on reads the pending compare before a compare
// sets a new one.
static bool pendingReadFrom(IcRecord* p, IcRecord* end) {
  for (; p < end; p = icStep(p)) {
    if (p->op >= icCmpEq && p->op <= icCmpRnz) return false;
    if (p->op == icSetCc || (p->op == icNopFamily && p->opnd2 == icsJcc)) return true;
  }
  return false;
}

// When r reads an element into a temporary that only the next compare and
// its Jcc use, as "t = a[i]; compare t with y; Jcc", emits the fused jump
// and returns the record after the Jcc; else returns null.
static IcRecord* fuseElementJump(IcRecord* r, IcRecord* end) {
  int64_t t = r->opnd1;
  if (t == r->opnd2 || t == r->opnd3) return nullptr;
  int64_t kind, other;
  IcRecord* cmp = compareWith(r, end, t, &kind, &other);
  if (!cmp || !voidFollows(cmp + 1, end, t)) return nullptr;
  IcRecord* jcc = jccFrom(cmp + 1, end);
  if (!jcc || pendingReadFrom(icStep(jcc), end)) return nullptr;
  emit(TAryJEq + kind, jcc->opnd3, ptr(storage(r->opnd2)), ptr(storage(r->opnd3)), ptr(storage(other)));
  return icStep(jcc);
}

// The right operand of a fused operation: a number itself (a shift count as
// its low six bits), or the cell of anything else.
static int64_t rightOperand(int64_t icOp, int64_t code) {
  if (!isNumber(code)) return ptr(storage(code));
  return icOp == icShr ? numberOf(code) & 63 : numberOf(code);
}

// The place of an IC operation in THREADED_ALU_FORMS with its right operand a
// number or not; -1 for division and remainder, which have no place there.
static int64_t aluForm(int64_t icOp, bool number) {
  constexpr int64_t kPlace[] = {0, 1, 2, -1, -1, 3, 4};  // ORDER IC_OP Add..Shr
  if (icOp < icAdd || icOp > icShr || kPlace[icOp - icAdd] < 0) return -1;
  return 2 * kPlace[icOp - icAdd] + (number ? 1 : 0);
}

// A binary operation x op y of r as a fused family takes it: a number on the
// left of an operation that commutes moves right. False when no family has it.
static bool fusedOperation(const IcRecord* r, int64_t* form, int64_t* x, int64_t* y) {
  *x = r->opnd2;
  *y = r->opnd3;
  bool commutes = r->op == icAdd || r->op == icMul || r->op == icAnd;
  if (commutes && isNumber(*x) && !isNumber(*y)) std::swap(*x, *y);
  *form = aluForm(r->op, isNumber(*y));
  return *form >= 0;
}

// When the value r computes is read only by the next operation, as in
// "t = x op1 y; z = t op2 w", emits the chain and returns the record after
// the second; else returns null.
static IcRecord* fuseChain(IcRecord* r, IcRecord* end) {
  int64_t first, x, y;
  if (!fusedOperation(r, &first, &x, &y)) return nullptr;
  int64_t t = r->opnd1;
  IcRecord* s = nextSignificant(r + 1, end);
  if (s >= end || s->op < icAdd || s->op > icShr) return nullptr;
  bool left = s->opnd2 == t, right = s->opnd3 == t;
  if (left == right || (s->opnd1 != t && !voidFollows(s + 1, end, t))) return nullptr;
  int64_t w = left ? s->opnd3 : s->opnd2;
  bool number = isNumber(w);
  int64_t second;
  if (s->op == icDiv || s->op == icMod) {
    if (!left || !number || numberOf(w) == 0 || numberOf(w) == -1) return nullptr;
    second = s->op == icDiv ? kChainDivK : kChainModK;
  } else if (right && s->op == icSub) {
    second = kChainRSub + (number ? 1 : 0);
  } else if (right && s->op == icShr) {
    return nullptr;
  } else {
    second = aluForm(s->op, number);
  }
  emit(TChain + first * kChainSeconds + second, ptr(storage(s->opnd1)), ptr(storage(x)), rightOperand(r->op, y),
       rightOperand(s->op, w));
  return icStep(s);
}

// When r's result is compared with a number and the Jcc follows, and the
// result is either read by nothing else or kept in r's left operand, as in
// "if ((x & 1) == 0)" or "x = x >> 1; if (x != 0)", emits the fused jump and
// returns the record after the Jcc; else returns null. A kept result becomes
// the pending compare's left operand.
static IcRecord* fuseOpJump(IcRecord* r, IcRecord* end, PendingCompare* pc) {
  int64_t form, x, y, kind, other;
  if (!fusedOperation(r, &form, &x, &y)) return nullptr;
  int64_t d = r->opnd1;
  IcRecord* cmp = compareWith(r, end, d, &kind, &other);
  IcRecord* jcc = cmp && isNumber(other) ? jccFrom(cmp + 1, end) : nullptr;
  if (!jcc) return nullptr;
  if (d == x) {
    *pc = PendingCompare{kind, storage(d), storage(other), true, numberOf(other)};
    emit(TOpSetJ + form * 6 + kind, jcc->opnd3, ptr(storage(x)), rightOperand(r->op, y), numberOf(other));
  } else if (d != y && voidFollows(cmp + 1, end, d) && !pendingReadFrom(icStep(jcc), end)) {
    emit(TOpJ + form * 6 + kind, jcc->opnd3, ptr(storage(x)), rightOperand(r->op, y), numberOf(other));
  } else {
    return nullptr;
  }
  return icStep(jcc);
}

// When a Jmp follows r (a binary operation a family takes, or a copy), emits
// the operation with the jump and returns the record after the Jmp; else
// returns null.
static IcRecord* fuseOpJmp(IcRecord* r, IcRecord* end) {
  IcRecord* jmp = nextSignificant(icStep(r), end);
  if (jmp >= end || jmp->op != icNopFamily || jmp->opnd2 != icsJmp) return nullptr;
  if (r->op == icCpy) {
    emit(TCpyJmp, ptr(storage(r->opnd1)), ptr(storage(r->opnd2)), 0, jmp->opnd3);
    return icStep(jmp);
  }
  int64_t form, x, y;
  if (!fusedOperation(r, &form, &x, &y)) return nullptr;
  emit(TOpJmp + form, ptr(storage(r->opnd1)), ptr(storage(x)), rightOperand(r->op, y), jmp->opnd3);
  return icStep(jmp);
}

// The fusions that take a binary operation with what follows it, the first
// that applies; null when none does.
static IcRecord* fuseOperation(IcRecord* r, IcRecord* end, PendingCompare* pc) {
  IcRecord* after = fuseOpJump(r, end, pc);
  if (!after) after = fuseChain(r, end);
  if (!after) after = fuseOpJmp(r, end);
  return after;
}

// The multiplier and shift that divide by k (2 or more) with a multiply: the
// quotient of n is the high half of n * multiplier (plus n when the
// multiplier, read as signed, is negative), shifted right, plus 1 for a
// negative n.
static void divisionMagic(int64_t k, int64_t* multiplier, int64_t* shift) {
  const uint64_t two63 = uint64_t{1} << 63, d = static_cast<uint64_t>(k);
  const uint64_t anc = two63 - 1 - two63 % d;  // the largest dividend that leaves k - 1
  uint64_t q1 = two63 / anc, r1 = two63 - q1 * anc, q2 = two63 / d, r2 = two63 - q2 * d, delta;
  int64_t p = 63;
  do {
    p++;
    q1 *= 2;
    r1 *= 2;
    if (r1 >= anc) {
      q1++;
      r1 -= anc;
    }
    q2 *= 2;
    r2 *= 2;
    if (r2 >= d) {
      q2++;
      r2 -= d;
    }
    delta = d - r2;
  } while (q1 < delta || (q1 == delta && r1 == 0));
  *multiplier = static_cast<int64_t>(q2 + 1);
  *shift = p - 64;
}

// The threaded ops of Add .. Shr, plain and with a constant, stand in the IC's order.
static_assert(TShr - TAdd == icShr - icAdd && TShrK - TAddK == icShr - icAdd && TMod - TAdd == icMod - icAdd);

// A binary operation; a number as its right operand (or as the left one of
// Add, Mul, And) goes into the record, except a divisor of 0 or -1, which
// the plain operation checks.
static void emitBinary(IcRecord* r) {
  int64_t x = r->opnd2, y = r->opnd3;
  bool commutes = r->op == icAdd || r->op == icMul || r->op == icAnd;
  if (commutes && ((isNumber(x) && !isNumber(y)) || (ptr(storage(y)) == accCell && !isNumber(x)))) std::swap(x, y);
  bool checked = (r->op == icDiv || r->op == icMod) && isNumber(y) && (numberOf(y) == 0 || numberOf(y) == -1);
  if (isNumber(y) && (r->op == icDiv || r->op == icMod) && numberOf(y) >= 2 && numberOf(y) <= INT32_MAX) {
    int64_t multiplier, shift;
    divisionMagic(numberOf(y), &multiplier, &shift);
    int64_t op = (r->op == icDiv ? TDivM : TModM) + (multiplier < 0 ? 1 : 0);
    emit(op, ptr(storage(r->opnd1)), ptr(storage(x)), numberOf(y) | shift << 32, multiplier);
  } else if (isNumber(y) && !checked) {
    int64_t k = r->op == icShr ? (numberOf(y) & 63) : numberOf(y);
    emit(r->op - icAdd + TAddK, ptr(storage(r->opnd1)), ptr(storage(x)), k, 0);
  } else {
    emit(r->op - icAdd + TAdd, ptr(storage(r->opnd1)), ptr(storage(x)), ptr(storage(y)), 0);
  }
}

// A compare of x with y; a number on the left only is moved to the right.
static PendingCompare compareOf(int64_t kind, int64_t x, int64_t y) {
  if (isNumber(x) && !isNumber(y)) {
    std::swap(x, y);
    kind = kMirrored[kind];
  }
  bool k = isNumber(y);
  return PendingCompare{kind, storage(x), storage(y), k, k ? numberOf(y) : 0};
}

// One call group: TCall2 for up to two arguments, TCall6 and its second half
// for up to six.
static void emitCall(IcRecord* r) {
  int64_t n = icCallArgCount(r);
  if (n < 0 || n > kMaxCallArgs || n > 5 * r->opnd1 - 1)
    aInternalError("AEs_run_compile: internal error #2: i1=%lld", static_cast<long long>(n));
  int64_t args[kMaxCallArgs];
  for (int64_t i = 0; i < kMaxCallArgs; i++) {
    int64_t code = i < n ? icCallArgs(r)[i] : 0;
    args[i] = ptr(code ? storage(code) : &threadedZero);
  }
  int64_t result = ptr(r->opnd3 ? storage(r->opnd3) : &threadedDummy);
  int64_t entry = *storage(r->opnd4);
  if (n <= 2) {
    emit(TCall2, result, entry, args[0], args[1]);
  } else {
    emit(TCall6, result, entry, args[0], args[1]);
    emit(TCallArgs, args[2], args[3], args[4], args[5]);
  }
}

static void requireCompare(const PendingCompare* pc, bool forSet, int64_t op) {
  if ((pc->kind == 6 && forSet) || (pc->kind != 6 && !pc->left))
    aInternalError("AEs_threaded_compile: internal error #1: no comparison for op %lld", static_cast<long long>(op));
}

// Translates one Nop-family record.
static void translateNopFamily(IcRecord* r, PendingCompare* pc, uint8_t* defined) {
  switch (r->opnd2) {
    case icsNop:
    case icsEnt:
      break;
    case icsDefLb:
      if (r->opnd3 <= 0 || r->opnd3 >= opCount(xl))
        aInternalError("AEs_threaded_compile: internal error #0: operand %lld", static_cast<long long>(r->opnd3));
      opEntry(xl, r->opnd3)->value = xl->threaded.len / 8;
      defined[r->opnd3] = 1;
      accCell = 0;
      break;
    case icsJmp:
      emit(TJmp, r->opnd3, 0, 0, 0);
      break;
    case icsJcc:
      requireCompare(pc, false, r->opnd2);
      if (pc->rightConst) emit(TJEqK + pc->kind, r->opnd3, ptr(pc->left), pc->rightValue, 0);
      else emit(TJEq + pc->kind, r->opnd3, ptr(pc->left), ptr(pc->right), 0);
      break;
    case icsRet:
      emit(TRet, 0, 0, 0, 0);
      break;
    case icsSysFn:
    case icsSysFnP:
      emitCall(r);
      break;
    default:
      aInternalError("AEs_run_compile: internal error #1: %d", static_cast<int>(r->opnd2));
  }
}

// The field of a jump that holds its target; null for other records.
static int64_t* jumpField(ThreadedOp* t) {
  int64_t op = t->op;
  if ((op >= TJEq && op <= TJmp) || (op >= TJEqK && op <= TStepJGt) || (op >= TAddJEq && op <= TAryJGt) ||
      (op >= TOpJ && op < TOpA) || (op >= TJEqA && op < TCpyA) || (op >= TStepJA && op <= TIncJLtA) ||
      (op >= TStepJP && op <= TIncJLtP) || (op >= TAryJA && op < TAryGetKA))
    return &t->a;
  if (op >= TOpJmp && op <= TCpyJmp) return &t->d;
  return nullptr;
}

// True when the record after t (after both halves of a call) may run next.
static bool fallsThrough(int64_t op) { return op != TJmp && op != TRet && (op < TOpJmp || op > TCpyJmp); }

constexpr int64_t kNoTarget = -1, kNoWayIn = -2;  // what entry[] holds besides cells

// The record index that the label in jump field *target names, or -1.
static int64_t targetIndex(const int64_t* target, const uint8_t* defined) {
  int64_t label = *target;
  if (label <= 0 || label >= opCount(xl) || !defined[label]) return -1;
  int64_t index = opEntry(xl, label)->value / static_cast<int64_t>(sizeof(ThreadedOp) / 8);
  return index < xl->threaded.len / static_cast<int64_t>(sizeof(ThreadedOp)) ? index : -1;
}

// What the accumulator holds around each record, as a first walk over the
// records finds it, knowing nothing at a jump target; then at each target the
// cell on which all its ways in agree.
struct AccFlow {
  int64_t n;       // records
  int64_t* entry;  // per record: kNoTarget, kNoWayIn, or the cell all ways in agree on (0 for none)
  int64_t* in;     // per record: the cell held before it (0 at a target)
  int64_t* after;  // per record: the cell held after it
};

static void accFlowFree(AccFlow* f) { aFree(f->entry, 3 * f->n * static_cast<int64_t>(sizeof(int64_t))); }

static AccFlow accFlowOf(const uint8_t* defined) {
  ThreadedOp* first = reinterpret_cast<ThreadedOp*>(xl->threaded.data);
  AccFlow f;
  f.n = xl->threaded.len / static_cast<int64_t>(sizeof(ThreadedOp));
  f.entry = static_cast<int64_t*>(aMalloc(3 * f.n * static_cast<int64_t>(sizeof(int64_t))));
  f.in = f.entry + f.n;
  f.after = f.in + f.n;
  for (int64_t i = 0; i < f.n; i++) f.entry[i] = kNoTarget;
  f.entry[0] = 0;  // the run starts with nothing known
  for (int64_t i = 0; i < f.n; i++) {
    if (const int64_t* target = jumpField(&first[i])) {
      int64_t k = targetIndex(target, defined);
      if (k >= 0 && f.entry[k] == kNoTarget) f.entry[k] = kNoWayIn;
    }
    if (first[i].op == TCall6) i++;
  }
  auto agree = [&](int64_t k, int64_t cell) { f.entry[k] = f.entry[k] == kNoWayIn || f.entry[k] == cell ? cell : 0; };
  int64_t held = 0;
  bool reached = false;  // the record before falls through to this one
  for (int64_t i = 0; i < f.n; i++) {
    if (f.entry[i] != kNoTarget) {
      if (reached) agree(i, held);
      held = 0;
    }
    f.in[i] = held;
    held = f.after[i] = accAfter(&first[i], held);
    if (first[i].op == TCall6) {  // its second half is never run on its own
      i++;
      f.in[i] = f.after[i] = 0;
    }
    reached = fallsThrough(first[i].op);
  }
  for (int64_t i = 0; i < f.n; i++) {
    if (const int64_t* target = jumpField(&first[i])) {
      int64_t k = targetIndex(target, defined);
      if (k >= 0) agree(k, f.after[i]);
    }
    if (first[i].op == TCall6) i++;
  }
  return f;
}

// A loop step with its jump back (TIncJLt, TStepJ.., TAddJ..), and its form
// that leaves the accumulator as it was.
static bool isStepJump(int64_t op) {
  return op == TIncJLt || (op >= TStepJEq && op <= TStepJGt) || (op >= TAddJEq && op <= TAddJGt);
}
static int64_t keepingAcc(int64_t op) {
  if (op == TIncJLt) return TIncJLtP;
  return op >= TAddJEq ? TAddJP + op - TAddJEq : TStepJP + op - TStepJEq;
}

// Where a loop's head reads the cell that its body leaves in the accumulator
// just before its steps, the steps (the only ways back) leave the
// accumulator alone, and a TLoadA of that cell is put in on the way in, so
// that the value stays in the register around the loop. Returns whether it
// changed the code; the labels move with the records.
static bool carryAcrossLoops(const AccFlow* f, const uint8_t* defined) {
  ThreadedOp* first = reinterpret_cast<ThreadedOp*>(xl->threaded.data);
  int64_t size = f->n * static_cast<int64_t>(sizeof(int64_t));
  int64_t* carried = static_cast<int64_t*>(aMalloc(size));  // per head: kNoWayIn, or the cell its steps agree on
  for (int64_t i = 0; i < f->n; i++) carried[i] = f->entry[i] == kNoTarget ? kNoTarget : kNoWayIn;
  for (int64_t j = 0; j < f->n; j++) {
    if (const int64_t* target = jumpField(&first[j])) {
      int64_t k = targetIndex(target, defined);
      bool step = isStepJump(first[j].op) && k >= 0 && k <= j && f->in[j] && f->in[j] != first[j].b;
      int64_t cell = step ? f->in[j] : 0;
      if (k >= 0) carried[k] = carried[k] == kNoWayIn || carried[k] == cell ? cell : 0;
    }
    if (first[j].op == TCall6) j++;
  }
  int64_t loads = 0;
  carried[0] = 0;  // the first record has no way in to put a load on
  for (int64_t k = 1; k < f->n; k++) {
    int64_t cell = carried[k];
    if (cell <= 0 || f->entry[k] == cell) {
      carried[k] = 0;
      continue;
    }
    ThreadedOp head = first[k];
    readAccumulator(&head, cell);
    if (head.op == first[k].op) {
      carried[k] = 0;
      continue;
    }
    if (fallsThrough(first[k - 1].op) && f->after[k - 1] != cell) loads++;
    else carried[k] = -cell;  // carried, but no load is needed on the way in
  }
  bool changed = false;
  for (int64_t j = 0; j < f->n; j++) {
    if (const int64_t* target = jumpField(&first[j])) {
      int64_t k = targetIndex(target, defined);
      if (k >= 0 && carried[k] != 0 && isStepJump(first[j].op)) {
        first[j].op = keepingAcc(first[j].op);
        changed = true;
      }
    }
    if (first[j].op == TCall6) j++;
  }
  if (loads) {
    // Records move up by the loads put in before them; a head's own load
    // stands before it, where only the way in falls through.
    int64_t oldLen = xl->threaded.len;
    threadedRoom(loads * static_cast<int64_t>(sizeof(ThreadedOp)));
    first = reinterpret_cast<ThreadedOp*>(xl->threaded.data);
    xl->threaded.len = oldLen + loads * static_cast<int64_t>(sizeof(ThreadedOp));
    int64_t shift = loads;
    for (int64_t i = f->n - 1; i >= 0; i--) {
      first[i + shift] = first[i];
      if (carried[i] > 0) first[i + --shift] = ThreadedOp{TLoadA, carried[i], 0, 0, 0};
    }
    int64_t* before = carried;  // reused: the loads put in at or before each record
    for (int64_t i = 0, count = 0; i < f->n; i++) {
      if (carried[i] > 0) count++;
      before[i] = count;
    }
    constexpr int64_t kWords = sizeof(ThreadedOp) / 8;
    for (int64_t code = 1; code < opCount(xl); code++) {
      if (!defined[code]) continue;
      int64_t index = opEntry(xl, code)->value / kWords;
      if (index < f->n) opEntry(xl, code)->value = (index + before[index]) * kWords;
      else opEntry(xl, code)->value += loads * kWords;  // a label at the very end
    }
  }
  aFree(carried, size);
  return changed;
}

// Turns every record that reads the cell whose value the accumulator holds on
// every way into it into the form that reads the accumulator: a loop's head,
// say, the variable its step and its way in both leave there. First the
// loops whose body leaves in the accumulator what their head reads keep it
// there across their steps.
static void useAccumulator(const uint8_t* defined) {
  AccFlow f = accFlowOf(defined);
  if (carryAcrossLoops(&f, defined)) {
    accFlowFree(&f);
    f = accFlowOf(defined);
  }
  ThreadedOp* first = reinterpret_cast<ThreadedOp*>(xl->threaded.data);
  int64_t held = 0;
  for (int64_t i = 0; i < f.n; i++) {
    ThreadedOp* t = &first[i];
    if (f.entry[i] != kNoTarget) held = f.entry[i] == kNoWayIn ? 0 : f.entry[i];
    if (held) readAccumulator(t, held);
    held = accAfter(t, held);
    if (t->op == TCall6) i++;
    if (!fallsThrough(t->op)) held = 0;
  }
  accFlowFree(&f);
}

// Replaces the label code in every jump by the address of its target record,
// and every op number by its handler's address (the second half of a call
// keeps its number: it is never dispatched).
static void resolveLabels(const uint8_t* defined) {
  ThreadedOp* first = reinterpret_cast<ThreadedOp*>(xl->threaded.data);
  ThreadedOp* end = reinterpret_cast<ThreadedOp*>(xl->threaded.data + xl->threaded.len);
  const int64_t* handlers = AEs_threaded_handlers();
  for (ThreadedOp* t = first; t < end; t++) {
    if (int64_t* target = jumpField(t)) {
      int64_t label = *target;
      int64_t word = label > 0 && label < opCount(xl) && defined[label] ? opEntry(xl, label)->value : -1;
      if (word < 0 || word * 8 >= xl->threaded.len)
        aInternalError("AEs_threaded_compile: internal error #2: label %lld has no target", static_cast<long long>(label));
      *target = ptr(reinterpret_cast<int64_t*>(xl->threaded.data) + word);
    }
    int64_t op = t->op;
    t->op = handlers[op];
    if (op == TCall6) t++;
  }
}

ThreadedOp* AEs_threaded_compile(Unit* unit) {
  xl = unit;
  threadedStopClear();
  if (opCount(xl) < 1) aInternalError("AEs_threaded_compile: internal error #0: operand 0");
  if (!threadedArea) threadedArea = memPieceTake(kThreadedAreaSize, roleThreaded);
  if (!threadedArea)
    aFatalError("AEs_threaded_compile: cannot reserve %lld bytes for threaded code", static_cast<long long>(kThreadedAreaSize));
  int64_t cellBytes = (opCount(xl) * static_cast<int64_t>(sizeof(int64_t)) + 63) & ~int64_t{63};
  immCells = reinterpret_cast<int64_t*>(threadedArea);
  xl->threaded.data = threadedArea + cellBytes;
  xl->threaded.len = 0;
  threadedRoom(kGrowMargin);
  Operand* none = opEntry(xl, 0);
  none->kind = kindMem;
  none->aux = kAuxAbsolute;
  none->value = ptr(&threadedDummy);
  PendingCompare pc{0, nullptr, nullptr, false, 0};
  accCell = 0;
  int64_t definedSize = opCount(xl);
  uint8_t* defined = static_cast<uint8_t*>(aMalloc(definedSize));
  memset(defined, 0, static_cast<size_t>(definedSize));

  IcRecord* end = icEnd(xl);
  xl->codePlaces.clear();
  checksPassed.passed.clear();
  for (IcRecord* r = icFirst(xl); r < end;) {
    if (xl->threaded.cap - xl->threaded.len < kGrowMargin) threadedRoom(kGrowMargin);
    IcRecord* next = icStep(r);
    xl->codePlaces.push_back(CodePlace{xl->threaded.len / static_cast<int64_t>(sizeof(ThreadedOp)), r - icFirst(xl)});
    switch (r->op) {
      case icNopFamily:
        translateNopFamily(r, &pc, defined);
        break;
      case icVoid:
        break;
      case icSetCc:
        requireCompare(&pc, true, r->op);
        emit(TSetEq + pc.kind, ptr(storage(r->opnd1)), ptr(pc.left), ptr(pc.right), 0);
        break;
      case icCpy: {
        IcRecord* second = nextSignificant(next, end);
        if (second < end && second->op == icCpy) {
          emit(TCpy2, ptr(storage(r->opnd1)), ptr(storage(r->opnd2)), ptr(storage(second->opnd1)), ptr(storage(second->opnd2)));
          next = icStep(second);
        } else if (IcRecord* after = fuseOpJmp(r, end)) {
          next = after;
        } else {
          emit(TCpy, ptr(storage(r->opnd1)), ptr(storage(r->opnd2)), 0, 0);
        }
        break;
      }
      case icNeg:
        emit(TNeg, ptr(storage(r->opnd1)), ptr(storage(r->opnd2)), 0, 0);
        break;
      case icAryChk:
        if (!icCheckRepeats(&checksPassed, r)) emit(TAryChk, ptr(storage(r->opnd2)), ptr(storage(r->opnd3)), 0, 0);
        break;
      case icArySet:
        emit(TArySet, ptr(storage(r->opnd2)), ptr(storage(r->opnd3)), ptr(storage(r->opnd4)), 0);
        break;
      case icAryGet:
        if (IcRecord* after = fuseElementJump(r, end)) {
          next = after;
          break;
        }
        emit(TAryGet, ptr(storage(r->opnd2)), ptr(storage(r->opnd3)), ptr(storage(r->opnd1)), 0);
        break;
      case icCmpEq: case icCmpNe: case icCmpLt: case icCmpGe: case icCmpLe: case icCmpGt:
        pc = compareOf(r->op - icCmpEq, r->opnd2, r->opnd3);
        break;
      case icCmpRnz:
        pc = PendingCompare{6, nullptr, nullptr, false, 0};
        break;
      case icAdd:
      case icSub: {
        IcRecord* after = r->op == icAdd ? fuseLoopStep(r, end) : nullptr;
        if (!after) after = fuseStepJump(r, end, &pc);
        if (!after) after = fuseIndexAdd(r, end);
        if (!after) after = fuseOperation(r, end, &pc);
        if (after) {
          next = after;
          break;
        }
        emitBinary(r);
        break;
      }
      case icMul: case icAnd: case icShr:
        if (IcRecord* after = fuseOperation(r, end, &pc)) {
          next = after;
          break;
        }
        emitBinary(r);
        break;
      case icDiv: case icMod:
        emitBinary(r);
        break;
      case icM64Shr:
        if (isNumber(r->opnd4))
          emit(TM64ShrK, ptr(storage(r->opnd1)), ptr(storage(r->opnd2)), ptr(storage(r->opnd3)), numberOf(r->opnd4) & 63);
        else
          emit(TM64Shr, ptr(storage(r->opnd1)), ptr(storage(r->opnd2)), ptr(storage(r->opnd3)), ptr(storage(r->opnd4)));
        break;
      default:
        aInternalError("AEs_run_compile: internal error #0: %d", static_cast<int>(r->op));
    }
    for (; r < next; r = icStep(r)) icChecksForget(&checksPassed, r);  // the records a fused operation took too
  }
  checksPassed.passed.clear();

  useAccumulator(defined);
  resolveLabels(defined);
  aFree(defined, definedSize);
  return reinterpret_cast<ThreadedOp*>(xl->threaded.data);
}
