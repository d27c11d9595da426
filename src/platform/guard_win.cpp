// The fault guard on Windows. A vectored exception handler sees a fault of the
// running program first; it records the signal kind that Linux would have
// raised and resumes the main thread in a fresh frame below the faulting one,
// which jumps back to aRunJump. Leaving the handler by returning, instead of
// jumping out of it, lets the system finish its own exception dispatch.
#include <windows.h>

#include <csignal>

#include "base/base.h"
#include "platform/platform.h"

struct FaultRow {
  DWORD code;  // exception code
  int signal;  // the Linux signal of the same fault, which picks the message
};

constexpr FaultRow kFaults[] = {
    {EXCEPTION_INT_DIVIDE_BY_ZERO, SIGFPE},     // division by zero
    {EXCEPTION_INT_OVERFLOW, SIGFPE},           // the most negative number divided by -1
    {EXCEPTION_ACCESS_VIOLATION, SIGSEGV},      // a wild address
    {EXCEPTION_IN_PAGE_ERROR, SIGSEGV},         // a mapped page that cannot be read
    {EXCEPTION_DATATYPE_MISALIGNMENT, SIGSEGV}, // what Linux reports as a bus error
    {EXCEPTION_ILLEGAL_INSTRUCTION, SIGILL},    // undefined opcode
    {EXCEPTION_PRIV_INSTRUCTION, SIGILL},       // an instruction of the kernel's
};

// Room left below the faulting stack pointer, so that nothing the faulting
// code had just stored is overwritten by the resuming frame.
constexpr DWORD64 kResumeGap = 256;

static DWORD mainThreadId;

[[noreturn]] static void resumeAfterFault() { aRunLongJump(aRunJump); }

static LONG CALLBACK onProgramFault(EXCEPTION_POINTERS* info) {
  if (!aRunActive || GetCurrentThreadId() != mainThreadId) return EXCEPTION_CONTINUE_SEARCH;
  int sig = 0;
  for (const FaultRow& row : kFaults)
    if (row.code == info->ExceptionRecord->ExceptionCode) sig = row.signal;
  if (!sig) return EXCEPTION_CONTINUE_SEARCH;
  aRunSignal = sig;
  CONTEXT* c = info->ContextRecord;
  c->Rsp = ((c->Rsp - kResumeGap) & ~DWORD64{15}) - 8;  // as just after a call
  c->Rip = reinterpret_cast<DWORD64>(&resumeAfterFault);
  return EXCEPTION_CONTINUE_EXECUTION;
}

void platRunGuardInstall() {
  static bool installed;
  if (installed) return;
  installed = true;
  mainThreadId = GetCurrentThreadId();
  AddVectoredExceptionHandler(1, onProgramFault);
}
