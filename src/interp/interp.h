// Interpreter: translation of the IC into threaded code, and its dispatch loop.
#pragma once
#include <csignal>
#include <cstdint>
#include "ir/ir.h"

// One threaded-code instruction; operands are storage pointers or jump targets.
struct ThreadedOp {
  int64_t op;  // the handler's address of op number 0..30 as below or 31.. the fused operations
  int64_t a, b, c, d;
};
static_assert(sizeof(ThreadedOp) == 40);

enum : int64_t {  // ORDER THREADED_OP
  TCpy = 0, TRet = 1, TCall2 = 2, TCall6 = 3, TCallArgs = 4,
  TAdd = 5, TSub = 6, TMul = 7, TDiv = 8, TMod = 9, TAnd = 10, TShr = 11,
  TSetEq = 12, TSetNe = 13, TSetLt = 14, TSetGe = 15, TSetLe = 16, TSetGt = 17,
  TJEq = 18, TJNe = 19, TJLt = 20, TJGe = 21, TJLe = 22, TJGt = 23,
  TJRnz = 24, TIncJLt = 25, TJmp = 26, TM64Shr = 27, TNeg = 28, TArySet = 29, TAryGet = 30,
  // Fused operations: a constant operand K is held in the record itself.
  TAddK = 31, TSubK = 32, TMulK = 33, TDivK = 34, TModK = 35, TAndK = 36, TShrK = 37,  // [a] = [b] op c=K
  TM64ShrK = 38,                                                                        // [a] = ([b] * [c]) >> d=K
  TJEqK = 39, TJNeK = 40, TJLtK = 41, TJGeK = 42, TJLeK = 43, TJGtK = 44,              // jump to a if [b] cc c=K
  TStepJEq = 45, TStepJNe = 46, TStepJLt = 47, TStepJGe = 48, TStepJLe = 49, TStepJGt = 50,  // [b] += d=K; jump if [b] cc [c]
  TArySetK = 51,  // element [b] + d=K of the array at [a] becomes [c]
  TAryGetK = 52,  // [c] = element [b] + d=K of the array at [a]
  TAddJEq = 53, TAddJNe = 54, TAddJLt = 55, TAddJGe = 56, TAddJLe = 57, TAddJGt = 58,  // [b] += [d]; jump if [b] cc [c]
  TAryJEq = 59, TAryJNe = 60, TAryJLt = 61, TAryJGe = 62, TAryJLe = 63, TAryJGt = 64,  // jump if element [c] of the array at [b] cc [d]
  TCpy2 = 65,  // [a] = [b], then [c] = [d]
  // An operation, then a jump to d: [a] = [b] op c, as THREADED_ALU_FORMS
  // order them; TCpyJmp: [a] = [b].
  TOpJmp = 66, TCpyJmp = 76,
  // Two operations through a value that only the second reads:
  // [a] = ([b] op1 c) op2 d, op1 as THREADED_ALU_FORMS, op2 as
  // THREADED_CHAIN_SECONDS; number TChain + op1 * kChainSeconds + op2.
  TChain = 77,
  // An operation whose result only a compare with the number d reads: jump to
  // a if ([b] op c) cc d; number TOpJ + op * 6 + cc, op as THREADED_ALU_FORMS
  // and cc as THREADED_CCS. TOpSetJ likewise keeps the result in [b] first.
  TOpJ = 217, TOpSetJ = 277,
  // Forms that read their left operand (or a copy's source, or an element's
  // value or index) from the accumulator: a register of the dispatch loop
  // that holds the value a record before left in a cell, where the
  // translation knows it does on every way to the record (most often the
  // record just before). TOpA + op as THREADED_ALU_FORMS,
  // then: [a] = acc / c=K; [a] = acc % c=K; jump to a if acc cc [c] (TJEqA +
  // cc); jump to a if acc cc c=K; [a] = acc; [a] = [b], then [c] = acc;
  // element [b] (+ d=K) of the array at [a] becomes acc; [c] = element acc of
  // the array at [a].
  TOpA = 337, TDivKA = 347, TModKA = 348, TJEqA = 349, TJEqKA = 355, TCpyA = 361, TCpy2A = 362,
  TArySetA = 363, TArySetKA = 364, TAryGetA = 365,
  // Division and remainder by a number K from 2 to 2^31 - 1 by a multiply:
  // [a] = [b] / K, or [b] % K; c holds K in its low 32 bits and the shift
  // above them, d the multiplier; the second op of each pair also adds the
  // dividend to the high half of the product. TDivMA and TModMA divide acc.
  TDivM = 366, TModM = 368, TDivMA = 370, TModMA = 372,
  // Loop steps that read their variable from the accumulator: as TStepJEq..
  // and TAddJEq.. (TStepJA + cc, TAddJA + cc), TIncJLt; and element acc of
  // the array at [a] becomes [c].
  TStepJA = 374, TAddJA = 380, TIncJLtA = 386, TArySetIA = 387,
  // [a] = [b] op acc for the operations that do not commute: -, /, %, >>.
  TSubRA = 388, TDivRA = 389, TModRA = 390, TShrRA = 391,
  // Chains whose first operation reads its left operand from the accumulator,
  // in the order of TChain.
  TChainA = 392,
  // Loop steps as TStepJEq.., TAddJEq.. and TIncJLt that leave the
  // accumulator as it was, so that a value the loop's body leaves there
  // reaches its head; TLoadA: acc = [a], on the way into such a loop.
  TStepJP = 532, TAddJP = 538, TIncJLtP = 544, TLoadA = 545,
  // Element operations whose index is the accumulator: as TAryJEq.. (TAryJA
  // + cc), TAryGetK and TArySetK.
  TAryJA = 546, TAryGetKA = 552, TArySetKIA = 553,
  // The program stops unless [b] is an index of the array at [a] (-check).
  TAryChk = 554,
  kThreadedOps = 555,
};

// The binary operations of the fused families, each with its right operand in
// a cell (V) or in the record itself (K). X(arg, name, form).
#define THREADED_ALU_FORMS(X, arg) \
  X(arg, Add, V) X(arg, Add, K) X(arg, Sub, V) X(arg, Sub, K) X(arg, Mul, V) X(arg, Mul, K) \
  X(arg, And, V) X(arg, And, K) X(arg, Shr, V) X(arg, Shr, K)
constexpr int64_t kAluForms = 10;
// The second operations of a chain: those of THREADED_ALU_FORMS with the first
// result on the left, RSub with it on the right of a subtraction, and division
// and remainder by a number other than 0 and -1 (the divide instruction is
// quicker here than a separate record with a multiply). X(arg1, arg2, name, form).
#define THREADED_CHAIN_SECONDS(X, a1, a2) \
  X(a1, a2, Add, V) X(a1, a2, Add, K) X(a1, a2, Sub, V) X(a1, a2, Sub, K) X(a1, a2, Mul, V) X(a1, a2, Mul, K) \
  X(a1, a2, And, V) X(a1, a2, And, K) X(a1, a2, Shr, V) X(a1, a2, Shr, K) X(a1, a2, RSub, V) X(a1, a2, RSub, K) \
  X(a1, a2, Div, K) X(a1, a2, Mod, K)
constexpr int64_t kChainSeconds = 14;
constexpr int64_t kChainRSub = 10, kChainDivK = 12, kChainModK = 13;
// The compare kinds in IC order (CmpEq..CmpGt). X(arg1, arg2, name).
#define THREADED_CCS(X, a1, a2) X(a1, a2, Eq) X(a1, a2, Ne) X(a1, a2, Lt) X(a1, a2, Ge) X(a1, a2, Le) X(a1, a2, Gt)
static_assert(TCpyJmp == TOpJmp + kAluForms && TChain == TCpyJmp + 1);
static_assert(TOpJ == TChain + kAluForms * kChainSeconds && TOpSetJ == TOpJ + 6 * kAluForms);
static_assert(TOpA == TOpSetJ + 6 * kAluForms && TDivKA == TOpA + kAluForms);
static_assert(TDivM == TAryGetA + 1 && TStepJA == TModMA + 2 && TChainA == TShrRA + 1);
static_assert(TStepJP == TChainA + kAluForms * kChainSeconds && TAryJA == TLoadA + 1 && kThreadedOps == TAryChk + 1);

extern int64_t threadedDummy;   // target of missing arguments and dropped results
// 1 while the dispatch loop runs its own code (not a built-in it calls): a
// fault then is the program's, such as an element address outside its memory.
extern volatile sig_atomic_t aInterpActive;
// The record the run was at when it last called a built-in, failed a check
// of its own (a divisor, an element address, an index) or stopped: a run-time
// error's place. A fault is placed by AEs_threaded_faultAt instead.
extern const ThreadedOp* aInterpAt;

// Translates the unit's IC (with its operand table) into threaded code in
// unit->threaded, a view into the interpreter's own piece of the compiler's
// memory that holds until the next translation; returns the first record. The records hold their handlers'
// addresses: a run never writes the code. Changes the operand table: entry 0
// points at threadedDummy, each defined label's value is its target's place.
ThreadedOp* AEs_threaded_compile(Unit* unit);
// Runs threaded code from first until TRet.
void AEs_threaded_run(const ThreadedOp* first);
// Asks a run in progress to end at its next taken jump (every loop takes one)
// or when the built-in call it is in returns, whichever comes first. Safe in a
// signal handler on the running thread.
void AEs_threaded_stop();
// Forgets a stop asked for an earlier run.
void threadedStopClear();
// The handler address of every op number, in op order.
const int64_t* AEs_threaded_handlers();
// The element operation of the threaded code [first, first + count) that
// faulted at the data address the fault reported (0 or past the user half:
// none, as for a non-canonical address), found from the cells its address is
// made of, which the faulting access left as they were; access is 1 for a
// write, 0 for a read, -1 when not known. Without a reported address, one
// whose element lies outside the user half. Of several, the one that a word
// of the faulting context (its registers, its frame) points at, as the
// dispatch loop's current record; else the first in the code. Null when none.
const ThreadedOp* AEs_threaded_faultAt(const ThreadedOp* first, int64_t count, uint64_t address, int access,
                                       const uint64_t* words, int64_t wordCount);
// The op number of a record's op word (a handler address); -1 for none.
int64_t AEs_threaded_opNumber(int64_t word);
