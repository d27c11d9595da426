// The run supervisor: a compiled program runs under its guard (run_guard.cpp),
// which turns its faults into run-time errors (fault.cpp says what a fault
// means) and lets Ctrl-C stop it where that is safe (interrupt.cpp on Linux,
// guard_win.cpp on Windows, with the stopping places in run_stop.cpp), with
// the compiler's memory kept out of its reach (protect.cpp).
#pragma once
#include <csignal>
#include <cstdint>

#include "interp/interp.h"
#include "x864/x864.h"

extern bool programFailed;       // a program ended by a run-time error since start-up
extern bool programInterrupted;  // Ctrl-C, or the window's close, stopped the last text: its reading, compiling or program
extern bool lastRunFailed;       // the program of the last text ended by a run-time error
// Null, or called as a program is about to run, once its text has compiled:
// the serve mode tells the compiler's output from the program's there.
extern void (*aRunBeginHook)();

// ---- run_guard.cpp: running a program ----

// Run the program under the guard and redraw the current window afterwards.
// A Ctrl-C since the text was handed in stops it before it begins. A fault of
// the program ends it with "runtime error: ", its message and its place in
// the unit's text on stderr.
// The unit's threaded code by the interpreter:
void aRunThreaded(Unit* unit);
// The native code of len bytes that ctx built at the start of execBuf, entered
// with the convention of codemode (2: Windows, 3: System V). Arrays made by a
// run whose variables are not kept cannot be reached by a later text, so the
// arena is rewound after it.
void aRunNative(X864Ctx* ctx, int64_t len, int mode);
// The user closed the window while the console ran (or waited): the window is
// forgotten and "window closed" said on stderr; true when that happened.
bool aNoteWindowClosed();
// "interrupted" on stderr for the text that a Ctrl-C stopped; the Ctrl-C is dealt with.
void aTellInterrupted();

// ---- perfmap.cpp: native code told to a profiler ----

// With SNAPC_PERF_MAP=1 (Linux), appends the code of len bytes at execBuf that
// the unit's text compiled to, one entry per source line's stretch, to
// /tmp/perf-PID.map.
void aPerfMapWrite(Unit* unit, int64_t len);

// ---- protect.cpp: the compiler's memory while a program runs ----

// Before a run: the code buffer of a native run readable and executable, no
// longer writable; when the program indexes memory, the rest of the
// compiler's memory out of reach but for the threaded code (readable) of an
// interpreted run.
void aProtectRun(bool threaded, bool indexes);
// After the run, or when none is under way: all of it readable and writable again.
void aProtectEnd();

// ---- fault.cpp: faults of a running program ----

// Where native code was when a fault ended it or an interrupt stopped it,
// noted by the handlers for the supervisor to tell. (The interpreter notes
// its record itself: aInterpAt.)
struct RunFault {
  uintptr_t pc;       // the faulting instruction
  uintptr_t stopPc;   // where an interrupt found it; 0 none
  uint64_t rcx, rdx, r11;  // registers an element check leaves its operands in
  uint64_t address;   // the data address of a memory fault; 0 when it has none
  int access;         // that access: 1 a write, 0 a read, -1 not known
  // The registers, then in the interpreter the words of the stack from the
  // fault's stack pointer up, taken before anything after the fault can reuse
  // it: where the interpreter keeps its current record.
  uint64_t words[16 + 2048];
  int64_t wordCount;
};
extern RunFault runFault;
// Notes the instruction pointer of a fault, the registers of an element
// check, and the data address of a memory fault with its kind, from the
// handler's fault record (siginfo_t, EXCEPTION_RECORD) and context.
void AEs_faultNote(const void* record, const void* context);
// True when the fault noted is the load by which the element check of -check
// ends the program (its bytes at the pc, its R11 0): *index and *count are
// the index and the array's element count.
bool AEs_faultIsBoundCheck(int64_t* index, int64_t* count);

// True when the signal context's instruction pointer lies in [code, code+size).
bool AEs_faultInCode(const void* context, const uint8_t* code, int64_t size);
// The run-time error text for a fault: a divide error with a nonzero divisor
// is the overflow of the smallest number divided by -1.
const char* AEs_faultMessage(int sig, const void* context);

// ---- interrupt.cpp (Linux), guard_win.cpp (Windows): Ctrl-C ----

// Installs the Ctrl-C handler (at start-up): it sets interruptRequested and,
// while a program runs, stops it at the next safe point.
void aInterruptInstall();
#ifdef _WIN32
// Installs, once, the vectored exception handler that ends a faulting program
// as the Linux signal handler does (the run-time error text into *message),
// and that serves the interrupt's stops.
void aRunGuardInstall(const char** message);
#else
// For the fault handler: true when the fault is the entry into the code
// buffer that an interrupt made non-executable; the code then goes on to
// the way out of aMain.
bool aInterruptFetchFault(const siginfo_t* info, void* context);
#endif

// ---- run_stop.cpp: where a running program can be stopped ----

enum : int { runNone, runThreaded, runNative };

extern volatile sig_atomic_t runKind;     // what runs now
extern volatile sig_atomic_t codeLocked;  // the code buffer is not executable: the next entry into it faults
extern X864Places places;                 // native code: the places of the current run's aMain

// The run about to start is threaded code, or native code of len bytes built with ctx.
void aInterruptBeginThreaded();
void aInterruptBeginNative(X864Ctx* ctx, int64_t len);
// The run has ended (or never began); the code buffer is executable again.
void aInterruptEnd();
// The window's close as the console takes it (aWindowCloseStop): on the main
// thread, stops the running program as Ctrl-C does.
void aInterruptForWindowClose();
inline bool inCode(uintptr_t pc) { return pc >= places.start && pc < places.end; }
// The bytes at pc are a POP: inside the body only the PUSH imm8 / POP pair of a
// constant load moves the stack pointer, by one word.
bool atPop(const uint8_t* pc);
// Makes the code buffer executable or not, and readable only (codeLocked follows).
void setCodeExecutable(bool exec);
