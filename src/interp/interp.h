// Interpreter: translation of the IC into threaded code, and its dispatch loop.
#pragma once
#include <csignal>
#include <cstdint>
#include "mem/mem.h"

// One threaded-code instruction; operands are storage pointers or jump targets.
struct ThreadedOp {
  int64_t op;  // 0..30 as below, 31.. the fused operations; the handler's address once run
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
  kThreadedOps = 66,
};

// The threaded code of the current text, made by translation: a view into a
// piece of the compiler's memory of its own (data, len, cap), never grown or
// released as a ByteBuf.
extern ByteBuf threadedBuf;
extern int64_t threadedDummy;   // target of missing arguments and dropped results
// 1 while the dispatch loop runs its own code (not a built-in it calls): a
// fault then is the program's, such as an element address outside its memory.
extern volatile sig_atomic_t aInterpActive;

// Translates icBuf (with opTable) into threaded code; returns the first record.
ThreadedOp* AEs_threaded_compile();
// Turns the op numbers of the threaded code into the addresses of their
// handlers, as a run does first, so that the run itself writes nothing there.
void AEs_threaded_link(const ThreadedOp* first);
// Runs threaded code from first until TRet.
void AEs_threaded_run(const ThreadedOp* first);
// Makes every record of the threaded code a TRet, so that a run in progress
// ends at its next dispatch (after the record it is in, or the built-in call it
// is in, returns); the dispatch loop itself pays nothing for being stoppable.
// Safe in a signal handler on the running thread.
void AEs_threaded_stop();
