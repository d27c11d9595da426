// The run guard on Windows: faults and Ctrl-C, with the behaviour that the
// signal handlers give them on Linux (run_guard.cpp, interrupt.cpp).
//
// Faults: a vectored exception handler sees a fault of the running program
// (in its native code or in the interpreter's own loop) first. It records the
// signal kind that Linux would have raised and the message, and resumes the
// main thread in a fresh frame below the faulting one, which jumps back to
// aRunJump; leaving the handler by returning lets the system finish its own
// exception dispatch. A fault anywhere else goes on to the handlers after it.
//
// Ctrl-C: the console control handler runs on a thread of its own. It sets
// interruptRequested and, while a program runs, suspends the main thread and
// stops the program where that is safe:
// - threaded code: the run ends at its next taken jump or built-in return;
// - native code running in the code buffer: its context is moved to the way out
//   of aMain (the stores of kept variables, the epilogue);
// - native code inside a built-in: the buffer is made non-executable, so the
//   return into it faults, and the exception handler makes the buffer
//   executable again and moves the code to the way out;
// - inputInt waiting for standard input: the read is cancelled.
#include <windows.h>

#include <csignal>

#include "base/base.h"
#include "driver/run.h"
#include "platform/platform.h"


namespace {

struct FaultRow {
  DWORD code;  // exception code
  int signal;  // the Linux signal of the same fault, which picks the message
};

constexpr FaultRow kFaults[] = {
    {EXCEPTION_INT_DIVIDE_BY_ZERO, SIGFPE},      // division by zero
    {EXCEPTION_INT_OVERFLOW, SIGFPE},            // the most negative number divided by -1
    {EXCEPTION_ACCESS_VIOLATION, SIGSEGV},       // a wild address
    {EXCEPTION_IN_PAGE_ERROR, SIGSEGV},          // a mapped page that cannot be read
    {EXCEPTION_DATATYPE_MISALIGNMENT, SIGSEGV},  // what Linux reports as a bus error
    {EXCEPTION_ILLEGAL_INSTRUCTION, SIGILL},     // undefined opcode
    {EXCEPTION_PRIV_INSTRUCTION, SIGILL},        // an instruction of the kernel's
};

// Room left below the faulting stack pointer, so that nothing the faulting
// code had just stored is overwritten by the resuming frame.
constexpr DWORD64 kResumeGap = 256;
constexpr ULONG_PTR kExecuteFault = 8;  // first parameter of an access violation by an instruction fetch
constexpr DWORD kTrapFlag = 0x100;

DWORD mainThreadId;
const char** faultMessage;         // where the message of a fault goes
HANDLE mainThread;                 // a real handle: the control handler runs on another thread

// The registers the prologue pushes, in the order the epilogue pops them.
constexpr DWORD64 CONTEXT::*kPopped[] = {&CONTEXT::Rbx, &CONTEXT::Rbp, &CONTEXT::Rsi, &CONTEXT::Rdi,
                                         &CONTEXT::R8,  &CONTEXT::R9,  &CONTEXT::R10, &CONTEXT::R11,
                                         &CONTEXT::R12, &CONTEXT::R13, &CONTEXT::R14, &CONTEXT::R15};

// What the epilogue does, for code whose end is unreachable and so was never
// emitted (nothing is kept there).
void leaveFrame(CONTEXT* c) {
  uintptr_t* sp = reinterpret_cast<uintptr_t*>(c->Rsp + static_cast<DWORD64>(places.frame));
  for (DWORD64 CONTEXT::*reg : kPopped) c->*reg = *sp++;
  c->Rip = *sp++;
  c->Rsp = reinterpret_cast<DWORD64>(sp);
}

// Moves native code at the context's program counter (in the code buffer)
// towards the way out of aMain.
void stopNativeAt(CONTEXT* c) {
  uintptr_t pc = c->Rip;
  if (!runFault.stopPc) runFault.stopPc = pc;
  c->EFlags &= ~kTrapFlag;
  if (pc == places.start) {  // not begun: return to the caller at once
    c->Rip = *reinterpret_cast<uintptr_t*>(c->Rsp);
    c->Rsp += 8;
  } else if (pc < places.body) {  // in the prologue: step until the body begins
    c->EFlags |= kTrapFlag;
  } else if (pc < places.exit) {
    if (atPop(reinterpret_cast<const uint8_t*>(pc))) c->Rsp += 8;
    if (places.exit < places.end) c->Rip = places.exit;
    else leaveFrame(c);
  }
  // At the way out already: the run ends by itself.
}

[[noreturn]] void resumeAfterFault() { aRunLongJump(aRunJump); }

// An interrupt's doing: the fetch from the locked code buffer, or a step
// through the prologue. True when the code has been sent on to the way out.
bool interruptStop(const EXCEPTION_RECORD* e, CONTEXT* c) {
  if (runKind != runNative || !inCode(c->Rip)) return false;
  if (e->ExceptionCode == EXCEPTION_SINGLE_STEP) {
    stopNativeAt(c);
    return true;
  }
  if (e->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || !codeLocked || e->NumberParameters < 2 ||
      e->ExceptionInformation[0] != kExecuteFault || e->ExceptionInformation[1] != c->Rip)
    return false;
  setCodeExecutable(true);
  stopNativeAt(c);
  return true;
}

LONG CALLBACK onProgramFault(EXCEPTION_POINTERS* info) {
  if (!aRunActive || GetCurrentThreadId() != mainThreadId) return EXCEPTION_CONTINUE_SEARCH;
  const EXCEPTION_RECORD* e = info->ExceptionRecord;
  CONTEXT* c = info->ContextRecord;
  if (interruptStop(e, c)) return EXCEPTION_CONTINUE_EXECUTION;
  int sig = 0;
  for (const FaultRow& row : kFaults)
    if (row.code == e->ExceptionCode) sig = row.signal;
  if (!sig || !(aInterpActive || AEs_faultInCode(c, execBuf, kExecBufSize))) return EXCEPTION_CONTINUE_SEARCH;
  *faultMessage = AEs_faultMessage(sig, c);
  AEs_faultNote(e, c);
  aRunSignal = sig;
  c->Rsp = ((c->Rsp - kResumeGap) & ~DWORD64{15}) - 8;  // as just after a call
  c->Rip = reinterpret_cast<DWORD64>(&resumeAfterFault);
  return EXCEPTION_CONTINUE_EXECUTION;
}

// Stops the running program of the suspended main thread.
void stopRun() {
  if (runKind == runThreaded) {
    AEs_threaded_stop();
  } else if (runKind == runNative) {
    CONTEXT c{};
    c.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
    if (!GetThreadContext(mainThread, &c)) return;
    if (inCode(c.Rip)) {
      stopNativeAt(&c);
      SetThreadContext(mainThread, &c);
    } else if (!codeLocked) {
      setCodeExecutable(false);
    }
  }
}

// Ctrl-C and Ctrl-Break; closing the console and logging off keep the
// default, which ends the process.
BOOL WINAPI onConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  interruptRequested = 1;
  if (!aRunActive) return TRUE;
  // Nothing here takes a lock that the suspended thread may hold.
  if (SuspendThread(mainThread) == static_cast<DWORD>(-1)) return TRUE;
  if (aRunActive) stopRun();
  ResumeThread(mainThread);
  platInputCancel();
  return TRUE;
}

}  // namespace

void aRunGuardInstall(const char** message) {
  static bool installed;
  if (installed) return;
  installed = true;
  faultMessage = message;
  mainThreadId = GetCurrentThreadId();
  AddVectoredExceptionHandler(1, onProgramFault);
}

void aInterruptInstall() {
  static bool installed;
  if (installed) return;
  installed = true;
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &mainThread,
                  THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT, FALSE, 0);
  SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

