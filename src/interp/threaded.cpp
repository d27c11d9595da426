// Threaded code: the IC translated into records whose operands are direct
// pointers to 64-bit storage, and the dispatch loop that runs them.
#include <cstring>
#include <utility>

#include "base/base.h"
#include "ic/ic.h"
#include "interp/interp.h"
#include "platform/platform.h"
#include "runtime/runtime.h"

ByteBuf threadedBuf;
int64_t threadedDummy;

// The threaded code lives in a piece of the compiler's memory of its own, the
// one piece that a running program reads (and may not write): the records,
// and before them a cell per operand code for the immediates they read
// through a pointer. Its pages are committed as it fills and kept for the
// next text.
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

// The compare kind that holds for (y, x) when `kind` holds for (x, y).
constexpr int64_t kMirrored[6] = {0, 1, 5, 4, 3, 2};  // ORDER IC_OP CmpEq..CmpGt

// Storage pointer of operand `code`: an immediate's cell, else the variable's
// value cell.
static int64_t* storage(int64_t code) {
  if (code < 0 || code >= opCount()) aInternalError("AEs_threaded_compile: internal error #0: operand %lld", static_cast<long long>(code));
  Operand* e = opEntry(code);
  if (e->kind != kindImm) return reinterpret_cast<int64_t*>(e->value);
  immCells[code] = e->value;
  return &immCells[code];
}

// Commits the area so that the records have room for `more` bytes after len.
static void threadedRoom(int64_t more) {
  int64_t need = (threadedBuf.data - threadedArea) + threadedBuf.len + more;
  if (need > kThreadedAreaSize)
    aInternalError("AEs_threaded_compile: internal error #3: %lld bytes of threaded code", static_cast<long long>(need));
  if (need > threadedCommitted) {
    int64_t upTo = (need + kThreadedCommitStep - 1) / kThreadedCommitStep * kThreadedCommitStep;
    if (upTo > kThreadedAreaSize) upTo = kThreadedAreaSize;
    if (!memCommit(threadedArea + threadedCommitted, upTo - threadedCommitted))
      aFatalError("AEs_threaded_compile: out of memory for threaded code");
    threadedCommitted = upTo;
  }
  threadedBuf.cap = threadedCommitted - (threadedBuf.data - threadedArea);
}

static int64_t ptr(const int64_t* p) { return reinterpret_cast<int64_t>(p); }

static void emit(int64_t op, int64_t a, int64_t b, int64_t c, int64_t d) {
  ThreadedOp* t = reinterpret_cast<ThreadedOp*>(threadedBuf.data + threadedBuf.len);
  *t = ThreadedOp{op, a, b, c, d};
  threadedBuf.len += sizeof(ThreadedOp);
}

// True when operand `code` is the number `value` or, with any = true, any number.
static bool isNumber(int64_t code, bool any, int64_t value) {
  if (code <= 0 || code >= opCount()) return false;
  const Operand* e = opEntry(code);
  return e->kind == kindImm && e->aux == immNumber && (any || e->value == value);
}

static bool isNumber(int64_t code) { return isNumber(code, true, 0); }
static int64_t numberOf(int64_t code) { return opEntry(code)->value; }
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
  emit(TIncJLt, jcc->opnd3, ptr(storage(r->opnd1)), opEntry(cmp->opnd3)->value, 0);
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
    if (r->op != icAdd || other <= 0 || other >= opCount()) return false;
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

// A binary operation; a number as its right operand (or as the left one of
// Add, Mul, And) goes into the record, except a divisor of 0 or -1, which
// the plain operation checks.
static void emitBinary(IcRecord* r) {
  int64_t x = r->opnd2, y = r->opnd3;
  bool commutes = r->op == icAdd || r->op == icMul || r->op == icAnd;
  if (commutes && isNumber(x) && !isNumber(y)) std::swap(x, y);
  bool checked = (r->op == icDiv || r->op == icMod) && isNumber(y) && (numberOf(y) == 0 || numberOf(y) == -1);
  if (isNumber(y) && !checked) {
    int64_t k = r->op == icShr ? (numberOf(y) & 63) : numberOf(y);
    emit(r->op - icAdd + TAddK, ptr(storage(r->opnd1)), ptr(storage(x)), k, 0);
  } else {
    emit(r->op - 11, ptr(storage(r->opnd1)), ptr(storage(x)), ptr(storage(y)), 0);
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
      if (r->opnd3 <= 0 || r->opnd3 >= opCount())
        aInternalError("AEs_threaded_compile: internal error #0: operand %lld", static_cast<long long>(r->opnd3));
      opEntry(r->opnd3)->value = threadedBuf.len / 8;
      defined[r->opnd3] = 1;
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

static bool isJump(int64_t op) {
  return (op >= TJEq && op <= TJmp) || (op >= TJEqK && op <= TStepJGt) || (op >= TAddJEq && op <= TAryJGt);
}

// Replaces the label code in every jump by the address of its target record.
static void resolveLabels(const uint8_t* defined) {
  ThreadedOp* first = reinterpret_cast<ThreadedOp*>(threadedBuf.data);
  ThreadedOp* end = reinterpret_cast<ThreadedOp*>(threadedBuf.data + threadedBuf.len);
  for (ThreadedOp* t = first; t < end; t++) {
    if (!isJump(t->op)) continue;
    int64_t label = t->a;
    int64_t word = label > 0 && label < opCount() && defined[label] ? opEntry(label)->value : -1;
    if (word < 0 || word * 8 >= threadedBuf.len)
      aInternalError("AEs_threaded_compile: internal error #2: label %lld has no target", static_cast<long long>(label));
    t->a = ptr(reinterpret_cast<int64_t*>(threadedBuf.data) + word);
  }
}

ThreadedOp* AEs_threaded_compile() {
  if (opCount() < 1) aInternalError("AEs_threaded_compile: internal error #0: operand 0");
  if (!threadedArea) threadedArea = memPieceTake(kThreadedAreaSize, roleThreaded);
  if (!threadedArea)
    aFatalError("AEs_threaded_compile: cannot reserve %lld bytes for threaded code", static_cast<long long>(kThreadedAreaSize));
  int64_t cellBytes = (opCount() * static_cast<int64_t>(sizeof(int64_t)) + 63) & ~int64_t{63};
  immCells = reinterpret_cast<int64_t*>(threadedArea);
  threadedBuf.data = threadedArea + cellBytes;
  threadedBuf.len = 0;
  threadedRoom(kGrowMargin);
  Operand* none = opEntry(0);
  none->kind = kindMem;
  none->aux = kAuxAbsolute;
  none->value = ptr(&threadedDummy);
  PendingCompare pc{0, nullptr, nullptr, false, 0};
  int64_t definedSize = opCount();
  uint8_t* defined = static_cast<uint8_t*>(aMalloc(definedSize));
  memset(defined, 0, static_cast<size_t>(definedSize));

  IcRecord* end = icEnd();
  for (IcRecord* r = icFirst(); r < end;) {
    if (threadedBuf.cap - threadedBuf.len < kGrowMargin) threadedRoom(kGrowMargin);
    IcRecord* next = icStep(r);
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
        } else {
          emit(TCpy, ptr(storage(r->opnd1)), ptr(storage(r->opnd2)), 0, 0);
        }
        break;
      }
      case icNeg:
        emit(TNeg, ptr(storage(r->opnd1)), ptr(storage(r->opnd2)), 0, 0);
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
        if (after) {
          next = after;
          break;
        }
        emitBinary(r);
        break;
      }
      case icMul: case icDiv: case icMod: case icAnd: case icShr:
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
    r = next;
  }

  resolveLabels(defined);
  aFree(defined, definedSize);
  return reinterpret_cast<ThreadedOp*>(threadedBuf.data);
}

// The address of the TRet handler, known from the first run on. A stop
// writes it where the records already hold addresses; before that it writes
// TRet, which the run's first step turns into the address.
static void* volatile retHandler;

void AEs_threaded_stop() {
  int64_t ret = retHandler ? reinterpret_cast<int64_t>(retHandler) : TRet;
  ThreadedOp* t = reinterpret_cast<ThreadedOp*>(threadedBuf.data);
  ThreadedOp* end = reinterpret_cast<ThreadedOp*>(threadedBuf.data + threadedBuf.len);
  for (; t < end; t++) t->op = ret;  // a call's second half is never dispatched: its op is not read
}

volatile sig_atomic_t aInterpActive;

// Ends the run for a divisor of 0, or of -1 with the smallest dividend.
[[noreturn]] static void divisionFault(int64_t divisor) {
  aInterpActive = 0;
  if (divisor == 0) aRunError("division by zero");
  aRunError("integer overflow in division (-9223372036854775808 / -1)");
}

// Nothing is ever mapped below this address.
constexpr uint64_t kLowestMapped = 65536;

// An element address the program may use: any other fault of a wild index
// happens in the loop itself (the guard around the arrays, unmapped memory)
// and ends the run there. Null and the lowest 64 KiB are turned away first, as
// a sanitizer build would report them.
static inline void* element(uint64_t address) {
  if (__builtin_expect(address < kLowestMapped, 0)) {
    aInterpActive = 0;
    aRunError("invalid memory access");
  }
  return reinterpret_cast<void*>(address);
}

// The element at an address the program may use, as element() allows it.
static inline int64_t loadElement(uint64_t address) {
  int64_t v;
  memcpy(&v, element(address), sizeof v);
  return v;
}

// The dispatch loop; with linkOnly, only the op numbers become handler addresses.
static void threadedDispatch(const ThreadedOp* first, bool linkOnly) {
  // Handlers by op number.  // ORDER THREADED_OP
  static void* const kHandlers[kThreadedOps] = {
      &&opCpy,    &&opRet,    &&opCall2,  &&opCall6,  &&opStray,  &&opAdd,    &&opSub,    &&opMul,
      &&opDiv,    &&opMod,    &&opAnd,    &&opShr,    &&opSetEq,  &&opSetNe,  &&opSetLt,  &&opSetGe,
      &&opSetLe,  &&opSetGt,  &&opJEq,    &&opJNe,    &&opJLt,    &&opJGe,    &&opJLe,    &&opJGt,
      &&opJRnz,   &&opIncJLt, &&opJmp,    &&opM64Shr, &&opNeg,    &&opArySet, &&opAryGet, &&opAddK,
      &&opSubK,   &&opMulK,   &&opDivK,   &&opModK,   &&opAndK,   &&opShrK,   &&opM64ShrK, &&opJEqK,
      &&opJNeK,   &&opJLtK,   &&opJGeK,   &&opJLeK,   &&opJGtK,   &&opStepJEq, &&opStepJNe, &&opStepJLt,
      &&opStepJGe, &&opStepJLe, &&opStepJGt, &&opArySetK, &&opAryGetK, &&opAddJEq, &&opAddJNe, &&opAddJLt,
      &&opAddJGe, &&opAddJLe, &&opAddJGt, &&opAryJEq, &&opAryJNe, &&opAryJLt, &&opAryJGe, &&opAryJLe,
      &&opAryJGt, &&opCpy2,
  };
  retHandler = &&opRet;
  // Each record's op number becomes its handler's address, which spares the
  // dispatch a table load. Addresses are never below kThreadedOps, so a
  // buffer that has been linked already is only read: it may be read-only.
  const int64_t call6 = reinterpret_cast<int64_t>(kHandlers[TCall6]);
  ThreadedOp* end = reinterpret_cast<ThreadedOp*>(threadedBuf.data + threadedBuf.len);
  for (ThreadedOp* w = const_cast<ThreadedOp*>(first); w < end; w++) {
    if (w->op == TCall6 || w->op == call6) {
      if (w->op == TCall6) w->op = call6;
      w++;  // its second half keeps op 4 and is never dispatched
    } else if (static_cast<uint64_t>(w->op) < kThreadedOps) {
      w->op = reinterpret_cast<int64_t>(kHandlers[w->op]);
    }
  }
  if (linkOnly) return;
  int64_t last = 0;
  const ThreadedOp* t = first;

#define CELL(f) (*reinterpret_cast<int64_t*>(t->f))
#define UCELL(f) static_cast<uint64_t>(CELL(f))
#define DISPATCH() goto* reinterpret_cast<void*>(t->op)
#define NEXT() \
  do {         \
    t++;       \
    DISPATCH(); \
  } while (0)
#define JUMP_IF(cond)                                               \
  do {                                                              \
    t = (cond) ? reinterpret_cast<const ThreadedOp*>(t->a) : t + 1; \
    DISPATCH();                                                     \
  } while (0)

  aInterpActive = 1;
  DISPATCH();
opCpy:
  CELL(a) = CELL(b);
  NEXT();
opRet:
  aInterpActive = 0;
  return;
opCall2:
  aInterpActive = 0;
  last = reinterpret_cast<BuiltinFn>(t->b)(CELL(c), CELL(d), 0, 0, 0, 0);
  aInterpActive = 1;
  CELL(a) = last;
  NEXT();
opCall6: {
  const ThreadedOp* r = t + 1;
  aInterpActive = 0;
  last = reinterpret_cast<BuiltinFn>(t->b)(CELL(c), CELL(d), *reinterpret_cast<int64_t*>(r->a),
                                           *reinterpret_cast<int64_t*>(r->b), *reinterpret_cast<int64_t*>(r->c),
                                           *reinterpret_cast<int64_t*>(r->d));
  aInterpActive = 1;
  CELL(a) = last;
  t += 2;
  DISPATCH();
}
opStray:
  aInternalError("AEs_threaded_run: internal error #0: %lld", static_cast<long long>(t->op));
opAdd:
  CELL(a) = static_cast<int64_t>(UCELL(b) + UCELL(c));
  NEXT();
opSub:
  CELL(a) = static_cast<int64_t>(UCELL(b) - UCELL(c));
  NEXT();
opMul:
  CELL(a) = static_cast<int64_t>(UCELL(b) * UCELL(c));
  NEXT();
opDiv: {
  int64_t x = CELL(b), y = CELL(c);
  if (static_cast<uint64_t>(y) + 1 <= 1) {  // y is 0 or -1
    if (y == 0 || x == INT64_MIN) divisionFault(y);
    CELL(a) = static_cast<int64_t>(0 - static_cast<uint64_t>(x));
  } else {
    CELL(a) = x / y;
  }
  NEXT();
}
opMod: {
  int64_t x = CELL(b), y = CELL(c);
  if (static_cast<uint64_t>(y) + 1 <= 1) {
    if (y == 0 || x == INT64_MIN) divisionFault(y);
    CELL(a) = 0;
  } else {
    CELL(a) = x % y;
  }
  NEXT();
}
opAnd:
  CELL(a) = CELL(b) & CELL(c);
  NEXT();
opShr:
  CELL(a) = CELL(b) >> (CELL(c) & 63);
  NEXT();
opSetEq:
  CELL(a) = CELL(b) == CELL(c);
  NEXT();
opSetNe:
  CELL(a) = CELL(b) != CELL(c);
  NEXT();
opSetLt:
  CELL(a) = CELL(b) < CELL(c);
  NEXT();
opSetGe:
  CELL(a) = CELL(b) >= CELL(c);
  NEXT();
opSetLe:
  CELL(a) = CELL(b) <= CELL(c);
  NEXT();
opSetGt:
  CELL(a) = CELL(b) > CELL(c);
  NEXT();
opJEq:
  JUMP_IF(CELL(b) == CELL(c));
opJNe:
  JUMP_IF(CELL(b) != CELL(c));
opJLt:
  JUMP_IF(CELL(b) < CELL(c));
opJGe:
  JUMP_IF(CELL(b) >= CELL(c));
opJLe:
  JUMP_IF(CELL(b) <= CELL(c));
opJGt:
  JUMP_IF(CELL(b) > CELL(c));
opJRnz:
  JUMP_IF(last != 0);
opIncJLt: {
  int64_t v = static_cast<int64_t>(UCELL(b) + 1);
  CELL(b) = v;
  last = v;
  JUMP_IF(v < t->c);
}
opJmp:
  t = reinterpret_cast<const ThreadedOp*>(t->a);
  DISPATCH();
opM64Shr:
  CELL(a) = static_cast<int64_t>(UCELL(b) * UCELL(c)) >> (CELL(d) & 63);
  NEXT();
opNeg:
  CELL(a) = static_cast<int64_t>(0 - UCELL(b));
  NEXT();
opArySet: {
  int64_t v = CELL(c);
  memcpy(element(UCELL(a) + (UCELL(b) << 3)), &v, sizeof v);  // any byte may start an element
  NEXT();
}
opAryGet:
  memcpy(&CELL(c), element(UCELL(a) + (UCELL(b) << 3)), sizeof(int64_t));
  NEXT();
opAddK:
  CELL(a) = static_cast<int64_t>(UCELL(b) + static_cast<uint64_t>(t->c));
  NEXT();
opSubK:
  CELL(a) = static_cast<int64_t>(UCELL(b) - static_cast<uint64_t>(t->c));
  NEXT();
opMulK:
  CELL(a) = static_cast<int64_t>(UCELL(b) * static_cast<uint64_t>(t->c));
  NEXT();
opDivK:  // the translation keeps divisors 0 and -1 out of these two
  CELL(a) = CELL(b) / t->c;
  NEXT();
opModK:
  CELL(a) = CELL(b) % t->c;
  NEXT();
opAndK:
  CELL(a) = CELL(b) & t->c;
  NEXT();
opShrK:
  CELL(a) = CELL(b) >> t->c;
  NEXT();
opM64ShrK:
  CELL(a) = static_cast<int64_t>(UCELL(b) * UCELL(c)) >> t->d;
  NEXT();
opJEqK:
  JUMP_IF(CELL(b) == t->c);
opJNeK:
  JUMP_IF(CELL(b) != t->c);
opJLtK:
  JUMP_IF(CELL(b) < t->c);
opJGeK:
  JUMP_IF(CELL(b) >= t->c);
opJLeK:
  JUMP_IF(CELL(b) <= t->c);
opJGtK:
  JUMP_IF(CELL(b) > t->c);
#define STEP_JUMP_IF(cmp)                                                   \
  do {                                                                      \
    CELL(b) = static_cast<int64_t>(UCELL(b) + static_cast<uint64_t>(t->d)); \
    JUMP_IF(CELL(b) cmp CELL(c));                                           \
  } while (0)
opStepJEq:
  STEP_JUMP_IF(==);
opStepJNe:
  STEP_JUMP_IF(!=);
opStepJLt:
  STEP_JUMP_IF(<);
opStepJGe:
  STEP_JUMP_IF(>=);
opStepJLe:
  STEP_JUMP_IF(<=);
opStepJGt:
  STEP_JUMP_IF(>);
#define ADD_JUMP_IF(cmp)                                 \
  do {                                                   \
    CELL(b) = static_cast<int64_t>(UCELL(b) + UCELL(d)); \
    JUMP_IF(CELL(b) cmp CELL(c));                        \
  } while (0)
opAddJEq:
  ADD_JUMP_IF(==);
opAddJNe:
  ADD_JUMP_IF(!=);
opAddJLt:
  ADD_JUMP_IF(<);
opAddJGe:
  ADD_JUMP_IF(>=);
opAddJLe:
  ADD_JUMP_IF(<=);
opAddJGt:
  ADD_JUMP_IF(>);
#define ELEMENT(ary, index) loadElement(UCELL(ary) + (UCELL(index) << 3))
opAryJEq:
  JUMP_IF(ELEMENT(b, c) == CELL(d));
opAryJNe:
  JUMP_IF(ELEMENT(b, c) != CELL(d));
opAryJLt:
  JUMP_IF(ELEMENT(b, c) < CELL(d));
opAryJGe:
  JUMP_IF(ELEMENT(b, c) >= CELL(d));
opAryJLe:
  JUMP_IF(ELEMENT(b, c) <= CELL(d));
opAryJGt:
  JUMP_IF(ELEMENT(b, c) > CELL(d));
opCpy2:
  CELL(a) = CELL(b);
  CELL(c) = CELL(d);
  NEXT();
opArySetK: {
  int64_t v = CELL(c);
  memcpy(element(UCELL(a) + ((UCELL(b) + static_cast<uint64_t>(t->d)) << 3)), &v, sizeof v);
  NEXT();
}
opAryGetK:
  memcpy(&CELL(c), element(UCELL(a) + ((UCELL(b) + static_cast<uint64_t>(t->d)) << 3)), sizeof(int64_t));
  NEXT();

#undef CELL
#undef UCELL
#undef DISPATCH
#undef NEXT
#undef JUMP_IF
#undef STEP_JUMP_IF
#undef ADD_JUMP_IF
#undef ELEMENT
}

void AEs_threaded_link(const ThreadedOp* first) { threadedDispatch(first, true); }

void AEs_threaded_run(const ThreadedOp* first) { threadedDispatch(first, false); }
