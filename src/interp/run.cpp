// The dispatch loop of the threaded code: each record's op word is its
// handler's address, and every handler ends by jumping to the next one's.
#include <cstring>
#include <vector>

#include "base/base.h"
#include "interp/interp.h"
#include "runtime/runtime.h"

// Runs a program held as an array of five-word records by computed gotos between labels inside one
// function. Control enters dispatch() at the first record and leaves it at opRet, by a run-time
// error, or when a taken jump or a returning built-in sees the stop flag. Values live in cells
// whose addresses the records carry; a local accumulator also carries a value from record to
// record, which the A forms read instead of a cell. The same function, called without code, fills
// the table of handler addresses, by which a record's op word is turned back into a number and the
// element record behind a memory fault is found.
volatile sig_atomic_t aInterpActive;

// Set by a stop; every taken jump and every return from a built-in reads it.
// Cleared by the translation, so that a stop between it and the run is not
// lost.
static volatile sig_atomic_t stopRequested;

// Does nothing but set the flag; the loop ends itself at opRet, so a record is never cut off
// halfway through its stores.
void AEs_threaded_stop() { stopRequested = 1; }
// Neither a run's start nor its end clears the flag, so a stop left from an earlier run would end
// the next one at its first taken jump unless this is called between them.
void threadedStopClear() { stopRequested = 0; }

const ThreadedOp* aInterpAt;

// Ends the run for a divisor of 0, or of -1 with the smallest dividend, at record at.
[[noreturn]] static void divisionFault(int64_t divisor, const ThreadedOp* at) {
  // Cleared before reporting, so that a fault inside the error path is not taken for one of the
  // program's own.
  aInterpActive = 0;
  aInterpAt = at;
  if (divisor == 0) aRunError("division by zero");
  aRunError("integer overflow in division (-9223372036854775808 / -1)");
}

// x / y and x % y by a divisor in a cell, which may be 0 or -1.
static inline int64_t checkedDiv(int64_t x, int64_t y, const ThreadedOp* at) {
  // Adding 1 as an unsigned number maps -1 to 0 and 0 to 1, and each other divisor to 2 or more,
  // so one compare finds both special cases and the usual path pays a single branch.
  if (__builtin_expect(static_cast<uint64_t>(y) + 1 <= 1, 0)) {  // y is 0 or -1
    if (y == 0 || x == INT64_MIN) divisionFault(y, at);
    // Dividing by -1 is negating; the smallest integer, whose negation does not fit, has gone to
    // divisionFault already.
    return static_cast<int64_t>(0 - static_cast<uint64_t>(x));
  }
  return x / y;
}
// The remainder by -1 is 0, but the smallest dividend still ends the run, as in checkedDiv: the
// language leaves that remainder undefined, just like the quotient.
static inline int64_t checkedMod(int64_t x, int64_t y, const ThreadedOp* at) {
  if (__builtin_expect(static_cast<uint64_t>(y) + 1 <= 1, 0)) {
    if (y == 0 || x == INT64_MIN) divisionFault(y, at);
    return 0;
  }
  return x % y;
}

// Nothing is ever mapped below this address.
constexpr uint64_t kLowestMapped = 65536;

// An element address the program may use: any other fault of a wild index
// happens in the loop itself (the guard around the arrays, unmapped memory)
// and ends the run there, where AEs_threaded_faultAt finds its record from
// the address. Null and the lowest 64 KiB are turned away first, as a
// sanitizer build would report them.
static inline void* element(uint64_t address, const ThreadedOp* at) {
  // The sum is made in unsigned arithmetic before it comes here: a null array with index 5 gives
  // address 40, which is turned away. The flag and the record must be set first, because aRunError
  // reports from them and control does not come back to the handler.
  if (__builtin_expect(address < kLowestMapped, 0)) {
    aInterpActive = 0;
    aInterpAt = at;
    aRunError("invalid memory access");
  }
  return reinterpret_cast<void*>(address);
}

// The element at an address the program may use, as element() allows it.
static inline int64_t loadElement(uint64_t address, const ThreadedOp* at) {
  int64_t v;
  // Copied bytewise because the address need not be a multiple of 8; a plain int64_t read there
  // would be undefined.
  memcpy(&v, element(address, at), sizeof v);
  return v;
}

// The operations of the fused families, with two's-complement wrap-around.
static inline int64_t wrap(uint64_t v) { return static_cast<int64_t>(v); }
// The work is done on unsigned values since signed overflow is undefined: the largest integer plus
// 1 becomes the smallest. The names after "alu" are pasted together by the macros below and must
// match those in THREADED_ALU_FORMS and THREADED_CHAIN_SECONDS.
static inline int64_t aluAdd(int64_t x, int64_t y) { return wrap(static_cast<uint64_t>(x) + static_cast<uint64_t>(y)); }
static inline int64_t aluSub(int64_t x, int64_t y) { return wrap(static_cast<uint64_t>(x) - static_cast<uint64_t>(y)); }
// Takes the first result of a chain as x but subtracts it: with 3 + 4 as the first operation and
// 10 as the second operand, the chain yields 10 - 7 = 3.
static inline int64_t aluRSub(int64_t x, int64_t y) { return aluSub(y, x); }
static inline int64_t aluMul(int64_t x, int64_t y) { return wrap(static_cast<uint64_t>(x) * static_cast<uint64_t>(y)); }
static inline int64_t aluAnd(int64_t x, int64_t y) { return x & y; }
// Only the low six bits of the count are used, so 64 shifts by 0 and -1 by 63; an unmasked count
// outside 0 to 63 would be undefined.
static inline int64_t aluShr(int64_t x, int64_t y) { return x >> (y & 63); }
static inline int64_t aluDiv(int64_t x, int64_t k) { return x / k; }  // k is never 0 or -1
static inline int64_t aluMod(int64_t x, int64_t k) { return x % k; }
// The quotient of x by the divisor whose multiplier m and packed word kw
// (divisor, shift) a TDivM record holds, truncated toward zero; addX when m
// stands for a multiplier of 2^63 or more.
static inline int64_t magicDiv(int64_t x, int64_t m, int64_t kw, bool addX) {
  // Takes the high half of the 128-bit product, which is x * m / 2^64 rounded down. For divisor 3,
  // m is (2^64 + 2) / 3 and the shift 0: x = 7 gives 2, and x = -7 gives -3.
  int64_t q = static_cast<int64_t>((static_cast<__int128>(x) * m) >> 64);
  // A multiplier of 2^63 or more is held as m - 2^64, a negative number, which leaves the high
  // half short by exactly x; adding x back makes up for it.
  if (addX) q = aluAdd(q, x);
  // The shift rounds down, so the sign bit of x adds 1 for a negative dividend to round toward
  // zero: -7 by 3 goes from -3 to -2.
  return (q >> (static_cast<uint64_t>(kw) >> 32)) + static_cast<int64_t>(static_cast<uint64_t>(x) >> 63);
}
static inline int64_t magicMod(int64_t x, int64_t m, int64_t kw, bool addX) {
  // The cast keeps the divisor and drops the shift packed above it. The remainder takes the
  // dividend's sign: -7 - (-2 * 3) = -1.
  return aluSub(x, aluMul(magicDiv(x, m, kw, addX), static_cast<uint32_t>(kw)));
}
// The suffixes of these six are those THREADED_CCS hands out; the jump macros paste them after
// "cc".
static inline bool ccEq(int64_t x, int64_t y) { return x == y; }
static inline bool ccNe(int64_t x, int64_t y) { return x != y; }
static inline bool ccLt(int64_t x, int64_t y) { return x < y; }
static inline bool ccGe(int64_t x, int64_t y) { return x >= y; }
static inline bool ccLe(int64_t x, int64_t y) { return x <= y; }
static inline bool ccGt(int64_t x, int64_t y) { return x > y; }

// The run, or with first null only the handler table into *table.
static void dispatch(const ThreadedOp* first, const int64_t** table) {
  // Offsets from the first handler, which need no relocation when the
  // program is loaded; the addresses are made from them on first use.
#define OFFSET(address) static_cast<int32_t>(static_cast<char*>(address) - static_cast<char*>(&&opCpy))
// These macros build label names by the same pasting as the macros that define the handlers
// further down, and walk the same lists, so table and labels stay in step. A changed name or list
// must be changed for both.
#define HANDLER_OPJMP(arg, o, f) OFFSET(&&opJmp##o##f),
#define HANDLER_CHAIN(o1, f1, o2, f2) OFFSET(&&chain##o1##f1##o2##f2),
#define HANDLER_CHAIN_ROW(arg, o1, f1) THREADED_CHAIN_SECONDS(HANDLER_CHAIN, o1, f1)
#define HANDLER_OPJ(o, f, k) OFFSET(&&opJ##o##f##k),
#define HANDLER_OPJ_ROW(arg, o, f) THREADED_CCS(HANDLER_OPJ, o, f)
#define HANDLER_OPSETJ(o, f, k) OFFSET(&&opSetJ##o##f##k),
#define HANDLER_OPSETJ_ROW(arg, o, f) THREADED_CCS(HANDLER_OPSETJ, o, f)
#define HANDLER_OPA(arg, o, f) OFFSET(&&opA##o##f),
#define HANDLER_CHAINA(o1, f1, o2, f2) OFFSET(&&chainA##o1##f1##o2##f2),
#define HANDLER_CHAINA_ROW(arg, o1, f1) THREADED_CHAIN_SECONDS(HANDLER_CHAINA, o1, f1)
// The table needs all six cell compares before the six with a number, as the op numbers run, so it
// takes two macros here, although the single macro JA defines the labels in pairs.
#define HANDLER_JA(a1, a2, k) OFFSET(&&opJ##k##A),
#define HANDLER_JKA(a1, a2, k) OFFSET(&&opJ##k##KA),
#define H(label) OFFSET(&&label)
  // Handlers by op number.  // ORDER THREADED_OP
  static const int32_t kOffsets[kThreadedOps] = {
      H(opCpy),     H(opRet),     H(opCall2),   H(opCall6),   H(opStray),   H(opAdd),     H(opSub),
      H(opMul),     H(opDiv),     H(opMod),     H(opAnd),     H(opShr),     H(opSetEq),   H(opSetNe),
      H(opSetLt),   H(opSetGe),   H(opSetLe),   H(opSetGt),   H(opJEq),     H(opJNe),     H(opJLt),
      H(opJGe),     H(opJLe),     H(opJGt),     H(opJRnz),    H(opIncJLt),  H(opJmp),     H(opM64Shr),
      H(opNeg),     H(opArySet),  H(opAryGet),  H(opAddK),    H(opSubK),    H(opMulK),    H(opDivK),
      H(opModK),    H(opAndK),    H(opShrK),    H(opM64ShrK), H(opJEqK),    H(opJNeK),    H(opJLtK),
      H(opJGeK),    H(opJLeK),    H(opJGtK),    H(opStepJEq), H(opStepJNe), H(opStepJLt), H(opStepJGe),
      H(opStepJLe), H(opStepJGt), H(opArySetK), H(opAryGetK), H(opAddJEq),  H(opAddJNe),  H(opAddJLt),
      H(opAddJGe),  H(opAddJLe),  H(opAddJGt),  H(opAryJEq),  H(opAryJNe),  H(opAryJLt),  H(opAryJGe),
      H(opAryJLe),  H(opAryJGt),  H(opCpy2),
      THREADED_ALU_FORMS(HANDLER_OPJMP, 0) H(opCpyJmp),
      THREADED_ALU_FORMS(HANDLER_CHAIN_ROW, 0)
      THREADED_ALU_FORMS(HANDLER_OPJ_ROW, 0)
      THREADED_ALU_FORMS(HANDLER_OPSETJ_ROW, 0)
      THREADED_ALU_FORMS(HANDLER_OPA, 0) H(opDivKA), H(opModKA),
      THREADED_CCS(HANDLER_JA, 0, 0)
      THREADED_CCS(HANDLER_JKA, 0, 0)
      H(opCpyA), H(opCpy2A), H(opArySetA), H(opArySetKA), H(opAryGetA),
      H(opDivM), H(opDivMAdd), H(opModM), H(opModMAdd), H(opDivMA), H(opDivMAAdd), H(opModMA), H(opModMAAdd),
      H(opStepJEqA), H(opStepJNeA), H(opStepJLtA), H(opStepJGeA), H(opStepJLeA), H(opStepJGtA),
      H(opAddJEqA), H(opAddJNeA), H(opAddJLtA), H(opAddJGeA), H(opAddJLeA), H(opAddJGtA),
      H(opIncJLtA), H(opArySetIA), H(opSubRA), H(opDivRA), H(opModRA), H(opShrRA),
      THREADED_ALU_FORMS(HANDLER_CHAINA_ROW, 0)
      H(opStepJEqP), H(opStepJNeP), H(opStepJLtP), H(opStepJGeP), H(opStepJLeP), H(opStepJGtP),
      H(opAddJEqP), H(opAddJNeP), H(opAddJLtP), H(opAddJGeP), H(opAddJLeP), H(opAddJGtP),
      H(opIncJLtP), H(opLoadA), H(opAryJEqA), H(opAryJNeA), H(opAryJLtA), H(opAryJGeA), H(opAryJLeA),
      H(opAryJGtA), H(opAryGetKA), H(opArySetKIA), H(opAryChk),
  };
#undef H
  // The addresses of labels can be taken only inside this function, so the table is made here and
  // handed out; it is static because the caller keeps the pointer after the return.
  if (!first) {
    static int64_t handlers[kThreadedOps];
    for (int64_t op = 0; op < kThreadedOps; op++) handlers[op] = reinterpret_cast<int64_t>(&&opCpy) + kOffsets[op];
    *table = handlers;
    return;
  }
  // Result of the latest built-in call, or the new value of a TIncJLt step in any of its three
  // forms; opJRnz tests it. Other loop steps leave it alone.
  int64_t last = 0;
  int64_t acc = 0;  // what the last record put into its destination, for the A forms
  const ThreadedOp* t = first;

// Each use goes to memory through the address in the record's field, so a cell named twice in one
// record is seen with whatever the first use stored.
#define CELL(f) (*reinterpret_cast<int64_t*>(t->f))
#define UCELL(f) static_cast<uint64_t>(CELL(f))
// The form letter V or K from the operation lists selects one of these two by pasting: V reads the
// cell the field points at, K takes the field itself as the number.
#define OPERAND_V(f) CELL(f)
#define OPERAND_K(f) t->f
// Stores v in field f's cell and keeps it in the accumulator.
#define PUT(f, v)      \
  do {                 \
    int64_t put_ = (v); \
    CELL(f) = put_;    \
    acc = put_;        \
  } while (0)
// The op word must already be a handler's address; an op number left in it would send control to
// that number as an address.
#define DISPATCH() goto* reinterpret_cast<void*>(t->op)
#define NEXT() \
  do {         \
    t++;       \
    DISPATCH(); \
  } while (0)
  // A taken jump is where a stop ends the run: every loop takes one.
#define JUMP_TO(f)                                      \
  do {                                                  \
    if (__builtin_expect(stopRequested, 0)) goto opRet; \
    t = reinterpret_cast<const ThreadedOp*>(t->f);      \
    DISPATCH();                                         \
  } while (0)
// The condition is worked out before the stop flag is looked at, and a jump not taken does not
// look at it. On a stop t still points at the jump, so opRet records that one as the place.
#define JUMP_IF(cond)  \
  do {                 \
    if (cond) JUMP_TO(a); \
    NEXT();            \
  } while (0)

  // Set only now, after the table branch, which runs no program code.
  aInterpActive = 1;
  DISPATCH();
opCpy:
  PUT(a, CELL(b));
  NEXT();
opAryChk: {
  const int64_t* elements = static_cast<const int64_t*>(element(UCELL(a), t));
  uint64_t count = static_cast<uint64_t>(countedLength(elements));  // a wild array faults here
  // The unsigned compare catches negative indexes too: -1 becomes 2^64 - 1, which is not below a
  // count. For a count of 10, indexes 0 to 9 pass.
  if (__builtin_expect(UCELL(b) >= count, 0)) {
    aInterpActive = 0;
    aInterpAt = t;
    aRunBoundError(CELL(b), static_cast<int64_t>(count));
  }
  NEXT();
}
opRet:
  aInterpActive = 0;
  aInterpAt = t;  // where a stop ended the run
  return;
opCall2:
  // The flag goes down before the call, so that a fault in the built-in is not charged to the
  // program, and the record is noted so that an error raised there has its place.
  aInterpActive = 0;
  aInterpAt = t;
  last = reinterpret_cast<BuiltinFn>(t->b)(CELL(c), CELL(d), 0, 0, 0, 0);
  aInterpActive = 1;
  // Stored without PUT: the accumulator keeps its value from before the call, so an A form after
  // it does not see the result. The store comes before the stop check, so a stopped run still has
  // the result in its cell.
  CELL(a) = last;
  if (stopRequested) goto opRet;
  NEXT();
opCall6: {
  // Arguments three to six lie in the four operand fields of the next record, which is data and is
  // never dispatched; hence the step of 2 at the end instead of NEXT.
  const ThreadedOp* r = t + 1;
  aInterpActive = 0;
  aInterpAt = t;
  last = reinterpret_cast<BuiltinFn>(t->b)(CELL(c), CELL(d), *reinterpret_cast<int64_t*>(r->a),
                                           *reinterpret_cast<int64_t*>(r->b), *reinterpret_cast<int64_t*>(r->c),
                                           *reinterpret_cast<int64_t*>(r->d));
  aInterpActive = 1;
  CELL(a) = last;
  if (stopRequested) goto opRet;
  t += 2;
  DISPATCH();
}
opStray:
  // Reached only if control lands on the argument half of a six-argument call, which holds this
  // handler so that such a slip stops at once.
  aInternalError("AEs_threaded_run: internal error #0: %lld", static_cast<long long>(t->op));
opAdd:
  PUT(a, aluAdd(CELL(b), CELL(c)));
  NEXT();
opSub:
  PUT(a, aluSub(CELL(b), CELL(c)));
  NEXT();
opMul:
  PUT(a, aluMul(CELL(b), CELL(c)));
  NEXT();
opDiv:
  PUT(a, checkedDiv(CELL(b), CELL(c), t));
  NEXT();
opMod:
  PUT(a, checkedMod(CELL(b), CELL(c), t));
  NEXT();
opAnd:
  PUT(a, aluAnd(CELL(b), CELL(c)));
  NEXT();
opShr:
  PUT(a, aluShr(CELL(b), CELL(c)));
  NEXT();
opSetEq:
  PUT(a, CELL(b) == CELL(c));
  NEXT();
opSetNe:
  PUT(a, CELL(b) != CELL(c));
  NEXT();
opSetLt:
  PUT(a, CELL(b) < CELL(c));
  NEXT();
opSetGe:
  PUT(a, CELL(b) >= CELL(c));
  NEXT();
opSetLe:
  PUT(a, CELL(b) <= CELL(c));
  NEXT();
opSetGt:
  PUT(a, CELL(b) > CELL(c));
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
  // The bound c is a number in the record, not a cell: with 8 in the cell and a bound of 10 the
  // step stores 9 and jumps, and the next stores 10 and falls through.
  int64_t v = aluAdd(CELL(b), 1);
  PUT(b, v);
  last = v;
  JUMP_IF(v < t->c);
}
opIncJLtP: {
  int64_t v = aluAdd(CELL(b), 1);
  // Written straight to the cell, unlike in opIncJLt, so that the accumulator passes through the
  // step untouched.
  CELL(b) = v;
  last = v;
  JUMP_IF(v < t->c);
}
opIncJLtA: {
  // Relies on the accumulator holding the value of cell b; the cell is written but not read.
  int64_t v = aluAdd(acc, 1);
  PUT(b, v);
  last = v;
  JUMP_IF(v < t->c);
}
opJmp:
  JUMP_TO(a);
opM64Shr:
  // Only the low 64 bits of the product are kept, then shifted with the sign: 3 * 8 shifted by 2
  // gives 6. The unsigned multiply lets an overflowing product wrap.
  PUT(a, static_cast<int64_t>(UCELL(b) * UCELL(c)) >> (CELL(d) & 63));
  NEXT();
opNeg:
  // Subtracting from an unsigned 0 lets the smallest integer negate to itself instead of
  // overflowing.
  PUT(a, static_cast<int64_t>(0 - UCELL(b)));
  NEXT();
opArySet: {
  int64_t v = CELL(c);
  memcpy(element(UCELL(a) + (UCELL(b) << 3), t), &v, sizeof v);  // any byte may start an element
  NEXT();
}
opAryGet:
  // The load comes before the store into c, so if it faults, c is unchanged even where it is also
  // the array or index cell, and the address can still be made again from the cells.
  PUT(c, loadElement(UCELL(a) + (UCELL(b) << 3), t));
  NEXT();
opAddK:
  PUT(a, aluAdd(CELL(b), t->c));
  NEXT();
opSubK:
  PUT(a, aluSub(CELL(b), t->c));
  NEXT();
opMulK:
  PUT(a, aluMul(CELL(b), t->c));
  NEXT();
opDivK:  // the translation keeps divisors 0 and -1 out of these two
  PUT(a, aluDiv(CELL(b), t->c));
  NEXT();
opModK:
  PUT(a, aluMod(CELL(b), t->c));
  NEXT();
opAndK:
  PUT(a, CELL(b) & t->c);
  NEXT();
opShrK:
  // The count is used as it stands, without the mask of aluShr, so the record must hold one from 0
  // to 63; the same goes for opM64ShrK.
  PUT(a, CELL(b) >> t->c);
  NEXT();
opM64ShrK:
  PUT(a, static_cast<int64_t>(UCELL(b) * UCELL(c)) >> t->d);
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
// The step d is a number and the limit c a cell, read after b is stored. With b = 6, d = 2 and a
// limit of 10, opStepJLt stores 8 and jumps; the next round stores 10 and falls through. The from
// argument is cell b, or the accumulator in the A forms.
#define STEP_JUMP_IF(cmp, from)             \
  do {                                      \
    PUT(b, aluAdd(from, t->d));             \
    JUMP_IF(acc cmp CELL(c));               \
  } while (0)
opStepJEq:
  STEP_JUMP_IF(==, CELL(b));
opStepJNe:
  STEP_JUMP_IF(!=, CELL(b));
opStepJLt:
  STEP_JUMP_IF(<, CELL(b));
opStepJGe:
  STEP_JUMP_IF(>=, CELL(b));
opStepJLe:
  STEP_JUMP_IF(<=, CELL(b));
opStepJGt:
  STEP_JUMP_IF(>, CELL(b));
// Here the step is a cell too, read before b is written, so a variable added to itself doubles.
#define ADD_JUMP_IF(cmp, from)              \
  do {                                      \
    PUT(b, aluAdd(from, CELL(d)));          \
    JUMP_IF(acc cmp CELL(c));               \
  } while (0)
opAddJEq:
  ADD_JUMP_IF(==, CELL(b));
opAddJNe:
  ADD_JUMP_IF(!=, CELL(b));
opAddJLt:
  ADD_JUMP_IF(<, CELL(b));
opAddJGe:
  ADD_JUMP_IF(>=, CELL(b));
opAddJLe:
  ADD_JUMP_IF(<=, CELL(b));
opAddJGt:
  ADD_JUMP_IF(>, CELL(b));
#define ELEMENT(ary, index) loadElement(UCELL(ary) + (UCELL(index) << 3), t)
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
  // The first copy is finished before d is read: if d names the same cell as a, then c receives
  // the new value.
  CELL(a) = CELL(b);
  PUT(c, CELL(d));
  NEXT();
opArySetK: {
  int64_t v = CELL(c);
  // Index and offset are added before scaling, with wrap-around: index 4 and offset -1 give
  // element 3, 24 bytes from the array's start.
  memcpy(element(UCELL(a) + ((UCELL(b) + static_cast<uint64_t>(t->d)) << 3), t), &v, sizeof v);
  NEXT();
}
opAryGetK:
  PUT(c, loadElement(UCELL(a) + ((UCELL(b) + static_cast<uint64_t>(t->d)) << 3), t));
  NEXT();

// The result is stored before the jump looks at the stop flag, so a stop here loses no work.
#define OPJMP(arg, o, f)                       \
  opJmp##o##f:                                 \
  PUT(a, alu##o(CELL(b), OPERAND_##f(c)));     \
  JUMP_TO(d);
  THREADED_ALU_FORMS(OPJMP, 0)
opCpyJmp:
  PUT(a, CELL(b));
  JUMP_TO(d);

// The first result lives only inside the expression and reaches no cell, and the accumulator gets
// the final value alone. With 5 in cell b, adding 3 and then multiplying by 4 stores 32.
#define CHAIN(o1, f1, o2, f2)                                              \
  chain##o1##f1##o2##f2:                                                   \
  PUT(a, alu##o2(alu##o1(CELL(b), OPERAND_##f1(c)), OPERAND_##f2(d)));     \
  NEXT();
#define CHAIN_ROW(arg, o1, f1) THREADED_CHAIN_SECONDS(CHAIN, o1, f1)
  THREADED_ALU_FORMS(CHAIN_ROW, 0)

#define CHAINA(o1, f1, o2, f2)                                       \
  chainA##o1##f1##o2##f2:                                            \
  PUT(a, alu##o2(alu##o1(acc, OPERAND_##f1(c)), OPERAND_##f2(d)));   \
  NEXT();
#define CHAINA_ROW(arg, o1, f1) THREADED_CHAIN_SECONDS(CHAINA, o1, f1)
  THREADED_ALU_FORMS(CHAINA_ROW, 0)

#define OPJ(o, f, k)                                      \
  opJ##o##f##k:                                           \
  JUMP_IF(cc##k(alu##o(CELL(b), OPERAND_##f(c)), t->d));
#define OPJ_ROW(arg, o, f) THREADED_CCS(OPJ, o, f)
  THREADED_ALU_FORMS(OPJ_ROW, 0)

#define OPSETJ(o, f, k)                                     \
  opSetJ##o##f##k : {                                       \
    int64_t v = alu##o(CELL(b), OPERAND_##f(c));            \
    PUT(b, v);                                              \
    JUMP_IF(cc##k(v, t->d));                                \
  }
#define OPSETJ_ROW(arg, o, f) THREADED_CCS(OPSETJ, o, f)
  THREADED_ALU_FORMS(OPSETJ_ROW, 0)

#define OPA(arg, o, f)                      \
  opA##o##f:                                \
  PUT(a, alu##o(acc, OPERAND_##f(c)));      \
  NEXT();
  THREADED_ALU_FORMS(OPA, 0)
opDivKA:
  PUT(a, aluDiv(acc, t->c));
  NEXT();
opModKA:
  PUT(a, aluMod(acc, t->c));
  NEXT();
#define JA(a1, a2, k)                 \
  opJ##k##A:                          \
  JUMP_IF(cc##k(acc, CELL(c)));       \
  opJ##k##KA:                         \
  JUMP_IF(cc##k(acc, t->c));
  THREADED_CCS(JA, 0, 0)
opCpyA:
  // The accumulator is left alone, so a following A form can go on using the same value.
  CELL(a) = acc;
  NEXT();
opCpy2A:
  // The opposite order of sources from opCpy2: c takes the accumulator, which the first copy does
  // not touch and which therefore still equals cell c afterwards.
  CELL(a) = CELL(b);
  CELL(c) = acc;
  NEXT();
opArySetA:
  memcpy(element(UCELL(a) + (UCELL(b) << 3), t), &acc, sizeof acc);
  NEXT();
opArySetKA:
  memcpy(element(UCELL(a) + ((UCELL(b) + static_cast<uint64_t>(t->d)) << 3), t), &acc, sizeof acc);
  NEXT();
opAryGetA:
  // Cell b is not read here, yet its word must name the cell whose value the accumulator holds,
  // since a fault is traced through that cell.
  PUT(c, loadElement(UCELL(a) + (static_cast<uint64_t>(acc) << 3), t));
  NEXT();
opDivM:
  PUT(a, magicDiv(CELL(b), t->d, t->c, false));
  NEXT();
opDivMAdd:
  PUT(a, magicDiv(CELL(b), t->d, t->c, true));
  NEXT();
opModM:
  PUT(a, magicMod(CELL(b), t->d, t->c, false));
  NEXT();
opModMAdd:
  PUT(a, magicMod(CELL(b), t->d, t->c, true));
  NEXT();
opDivMA:
  PUT(a, magicDiv(acc, t->d, t->c, false));
  NEXT();
opDivMAAdd:
  PUT(a, magicDiv(acc, t->d, t->c, true));
  NEXT();
opModMA:
  PUT(a, magicMod(acc, t->d, t->c, false));
  NEXT();
opModMAAdd:
  PUT(a, magicMod(acc, t->d, t->c, true));
  NEXT();
opStepJEqA:
  STEP_JUMP_IF(==, acc);
opStepJNeA:
  STEP_JUMP_IF(!=, acc);
opStepJLtA:
  STEP_JUMP_IF(<, acc);
opStepJGeA:
  STEP_JUMP_IF(>=, acc);
opStepJLeA:
  STEP_JUMP_IF(<=, acc);
opStepJGtA:
  STEP_JUMP_IF(>, acc);
opAddJEqA:
  ADD_JUMP_IF(==, acc);
opAddJNeA:
  ADD_JUMP_IF(!=, acc);
opAddJLtA:
  ADD_JUMP_IF(<, acc);
opAddJGeA:
  ADD_JUMP_IF(>=, acc);
opAddJLeA:
  ADD_JUMP_IF(<=, acc);
opAddJGtA:
  ADD_JUMP_IF(>, acc);
opArySetIA:
  memcpy(element(UCELL(a) + (static_cast<uint64_t>(acc) << 3), t), &CELL(c), sizeof(int64_t));
  NEXT();
// A local holds the sum in place of PUT, as storing through PUT would overwrite the value the
// loop's head expects in the accumulator.
#define STEP_JUMP_KEEPING_IF(cmp)         \
  do {                                    \
    int64_t v = aluAdd(CELL(b), t->d);    \
    CELL(b) = v;                          \
    JUMP_IF(v cmp CELL(c));               \
  } while (0)
#define ADD_JUMP_KEEPING_IF(cmp)          \
  do {                                    \
    int64_t v = aluAdd(CELL(b), CELL(d)); \
    CELL(b) = v;                          \
    JUMP_IF(v cmp CELL(c));               \
  } while (0)
opStepJEqP:
  STEP_JUMP_KEEPING_IF(==);
opStepJNeP:
  STEP_JUMP_KEEPING_IF(!=);
opStepJLtP:
  STEP_JUMP_KEEPING_IF(<);
opStepJGeP:
  STEP_JUMP_KEEPING_IF(>=);
opStepJLeP:
  STEP_JUMP_KEEPING_IF(<=);
opStepJGtP:
  STEP_JUMP_KEEPING_IF(>);
opAddJEqP:
  ADD_JUMP_KEEPING_IF(==);
opAddJNeP:
  ADD_JUMP_KEEPING_IF(!=);
opAddJLtP:
  ADD_JUMP_KEEPING_IF(<);
opAddJGeP:
  ADD_JUMP_KEEPING_IF(>=);
opAddJLeP:
  ADD_JUMP_KEEPING_IF(<=);
opAddJGtP:
  ADD_JUMP_KEEPING_IF(>);
opLoadA:
  // Gives the accumulator on entry the value that later rounds find there, so that the loop's head
  // can use an A form from the first round on.
  acc = CELL(a);
  NEXT();
#define ELEMENT_AT_ACC(ary) loadElement(UCELL(ary) + (static_cast<uint64_t>(acc) << 3), t)
opAryJEqA:
  JUMP_IF(ELEMENT_AT_ACC(b) == CELL(d));
opAryJNeA:
  JUMP_IF(ELEMENT_AT_ACC(b) != CELL(d));
opAryJLtA:
  JUMP_IF(ELEMENT_AT_ACC(b) < CELL(d));
opAryJGeA:
  JUMP_IF(ELEMENT_AT_ACC(b) >= CELL(d));
opAryJLeA:
  JUMP_IF(ELEMENT_AT_ACC(b) <= CELL(d));
opAryJGtA:
  JUMP_IF(ELEMENT_AT_ACC(b) > CELL(d));
opAryGetKA:
  PUT(c, loadElement(UCELL(a) + ((static_cast<uint64_t>(acc) + static_cast<uint64_t>(t->d)) << 3), t));
  NEXT();
opArySetKIA:
  memcpy(element(UCELL(a) + ((static_cast<uint64_t>(acc) + static_cast<uint64_t>(t->d)) << 3), t), &CELL(c), sizeof(int64_t));
  NEXT();
opSubRA:
  PUT(a, aluSub(CELL(b), acc));
  NEXT();
opDivRA:
  // The accumulator is the divisor here and may hold 0 or -1, so it needs the checked division,
  // unlike opDivKA, whose divisor is a number in the record.
  PUT(a, checkedDiv(CELL(b), acc, t));
  NEXT();
opModRA:
  PUT(a, checkedMod(CELL(b), acc, t));
  NEXT();
opShrRA:
  PUT(a, aluShr(CELL(b), acc));
  NEXT();
#undef ADD_JUMP_IF
#undef ADD_JUMP_KEEPING_IF
#undef CELL
#undef CHAIN
#undef CHAINA
#undef CHAINA_ROW
#undef CHAIN_ROW
#undef DISPATCH
#undef ELEMENT
#undef ELEMENT_AT_ACC
#undef HANDLER_CHAIN
#undef HANDLER_CHAINA
#undef HANDLER_CHAINA_ROW
#undef HANDLER_CHAIN_ROW
#undef HANDLER_JA
#undef HANDLER_JKA
#undef HANDLER_OPA
#undef HANDLER_OPJ
#undef HANDLER_OPJMP
#undef HANDLER_OPJ_ROW
#undef HANDLER_OPSETJ
#undef HANDLER_OPSETJ_ROW
#undef JA
#undef JUMP_IF
#undef JUMP_TO
#undef NEXT
#undef OPA
#undef OPERAND_K
#undef OPERAND_V
#undef OPJ
#undef OPJMP
#undef OPJ_ROW
#undef OPSETJ
#undef OPSETJ_ROW
#undef PUT
#undef STEP_JUMP_IF
#undef STEP_JUMP_KEEPING_IF
#undef UCELL
}

void AEs_threaded_run(const ThreadedOp* first) {
  // Null must not reach dispatch from here: it would take the table branch and write through the
  // null table pointer.
  if (first) dispatch(first, nullptr);
}

const int64_t* AEs_threaded_handlers() {
  static const int64_t* table;
  // Filled on the first call and reused afterwards; the addresses stay the same for the life of
  // the process.
  if (!table) dispatch(nullptr, &table);
  return table;
}

int64_t AEs_threaded_opNumber(int64_t word) {
  // A plain search over all the handlers, so it costs up to kThreadedOps compares a call.
  const int64_t* handlers = AEs_threaded_handlers();
  for (int64_t op = 0; op < kThreadedOps; op++)
    if (handlers[op] == word) return op;
  return -1;
}

// How an element operation makes its address from its words: a + b * 8,
// a + (b + d) * 8, b + c * 8, or the count before element 0 of the array at a.
enum ElementForm : uint8_t { formAB, formABD, formBC, formCount };
// One row for each op that touches an element: its number, the way to its address, and whether it
// writes. A new element handler needs a row here, or its faults find no record.
struct ElementOp {
  int64_t op;
  ElementForm form;
  bool write;
};
// The accumulator forms keep the word of the cell whose value the accumulator
// holds, so their addresses are made from the same words.
constexpr ElementOp kElementOps[] = {
    {TArySet, formAB, true},     {TArySetA, formAB, true},    {TArySetIA, formAB, true},
    {TAryGet, formAB, false},    {TAryGetA, formAB, false},   {TArySetK, formABD, true},   {TArySetKA, formABD, true},
    {TArySetKIA, formABD, true}, {TAryGetK, formABD, false},  {TAryGetKA, formABD, false},
    {TAryJEq, formBC, false},    {TAryJNe, formBC, false},    {TAryJLt, formBC, false},
    {TAryJGe, formBC, false},    {TAryJLe, formBC, false},    {TAryJGt, formBC, false},
    {TAryJA, formBC, false},     {TAryJA + 1, formBC, false}, {TAryJA + 2, formBC, false},
    {TAryJA + 3, formBC, false}, {TAryJA + 4, formBC, false}, {TAryJA + 5, formBC, false},
    {TAryChk, formCount, false},
};

static uint64_t cellOf(int64_t word) { return *reinterpret_cast<const uint64_t*>(word); }

// Must make the same address as the handlers do, wrap-around included. With an array at 100000 and
// 3 in the index cell, formAB gives 100024.
static uint64_t elementAddress(const ThreadedOp* t, ElementForm form) {
  switch (form) {
    case formAB: return cellOf(t->a) + (cellOf(t->b) << 3);
    case formABD: return cellOf(t->a) + ((cellOf(t->b) + static_cast<uint64_t>(t->d)) << 3);
    case formBC: return cellOf(t->b) + (cellOf(t->c) << 3);
    case formCount: return cellOf(t->a) - 8;
  }
  return 0;
}

// The user half of the address space: the bytes past it are no address a
// fault can report (a non-canonical address faults without one).
constexpr uint64_t kUserEnd = uint64_t{1} << 47;

// The first of the words that is the address of one of the records; -1 for none.
static int64_t firstNamed(const std::vector<const ThreadedOp*>& records, const uint64_t* words, int64_t wordCount) {
  // The words form the outer loop, so among several matches the earliest word decides, not the
  // earliest record.
  for (int64_t w = 0; w < wordCount; w++)
    for (size_t k = 0; k < records.size(); k++)
      if (words[w] == reinterpret_cast<uint64_t>(records[k])) return static_cast<int64_t>(k);
  return -1;
}

const ThreadedOp* AEs_threaded_faultAt(const ThreadedOp* first, int64_t count, uint64_t address, int access,
                                       const uint64_t* words, int64_t wordCount) {
  const int64_t* handlers = AEs_threaded_handlers();
  // Any other address counts as not reported, and the search then goes by which elements lie
  // outside the user half.
  bool reported = address >= kLowestMapped && address < kUserEnd;
  std::vector<const ThreadedOp*> found;
  for (int64_t i = 0; i < count; i++) {
    const ThreadedOp* t = first + i;
    for (const ElementOp& e : kElementOps) {
      if (t->op != handlers[e.op]) continue;
      uint64_t at = elementAddress(t, e.form);
      // For formCount the 8 is added back, because the handler checks the array's address itself
      // and not that of the count before it.
      if ((e.form == formCount ? at + 8 : at) < kLowestMapped) break;  // element() turns it away first
      // An element is 8 bytes long, so one that starts fewer than 8 bytes before the end already
      // reaches past it.
      bool outside = at > kUserEnd - 8;
      // The reported address may lie inside the element, as when its first 4 bytes are on a mapped
      // page and the rest are not: then the difference is 4. An address below the element wraps to
      // a huge difference and fails the test. An access of -1 lets reads and writes both match.
      if (reported ? address - at < 8 && (access < 0 || access == static_cast<int>(e.write)) : outside) found.push_back(t);
      break;
    }
    if (t->op == handlers[TCall6]) i++;  // its second half holds arguments
  }
  if (found.empty()) return nullptr;
  // The words are searched only when several records fit; if none of them is named, the -1 falls
  // back to the first in code order.
  int64_t named = found.size() > 1 ? firstNamed(found, words, wordCount) : 0;
  return found[named < 0 ? 0 : static_cast<size_t>(named)];
}
