// The run guard. A running program that faults in its native code or in the
// interpreter's own loop (division by zero, a wild array index) comes back
// here instead of taking the process down. A fault anywhere else, a built-in
// or a library call among them, is a fault of the system itself: it goes to
// the handler that was there before (the default, or a sanitizer's), never
// out through the call. On Windows a vectored exception handler
// (guard_win.cpp) does the same.
#include <csetjmp>
#include <csignal>
#include <cstdio>

#include "base/base.h"
#include "driver/run.h"
#include "platform/platform.h"
#include "runtime/runtime.h"

bool programFailed;
bool programInterrupted;
bool lastRunFailed;
void (*aRunBeginHook)();

static const char* faultMessage;

#ifdef _WIN32
static void installRunGuard() { aRunGuardInstall(&faultMessage); }
#else
static struct sigaction previousAction[4];
constexpr int kGuardedSignals[4] = {SIGFPE, SIGSEGV, SIGBUS, SIGILL};

static void onProgramFault(int sig, siginfo_t* info, void* context) {
  if (sig == SIGSEGV && aInterruptFetchFault(info, context)) return;
  if (!aRunActive || !(aInterpActive || AEs_faultInCode(context, execBuf, kExecBufSize))) {
    for (int i = 0; i < 4; i++)
      if (kGuardedSignals[i] == sig) sigaction(sig, &previousAction[i], nullptr);
    raise(sig);
    return;  // a fault of an instruction also recurs when it runs again
  }
  faultMessage = AEs_faultMessage(sig, context);
  aRunSignal = sig;
  aRunLongJump(aRunJump);
}

static void installRunGuard() {
  static bool installed;
  if (installed) return;
  installed = true;
  static char altStack[65536];
  stack_t ss{};
  ss.ss_sp = altStack;
  ss.ss_size = sizeof altStack;
  sigaltstack(&ss, nullptr);
  struct sigaction sa{};
  sa.sa_sigaction = onProgramFault;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  for (int i = 0; i < 4; i++) sigaction(kGuardedSignals[i], &sa, &previousAction[i]);
  aInterruptInstall();
}
#endif

// What a run enters: the interpreter with its code, or the code in execBuf.
struct RunEntry {
  int kind;                 // runThreaded or runNative
  const ThreadedOp* first;  // the threaded code
  int mode;                 // native code: the codemode whose convention enters it
};

static void enter(const RunEntry& e) {
  if (e.kind == runThreaded) AEs_threaded_run(e.first);
  else if (e.mode == 2) reinterpret_cast<MainFn>(execBuf)();
  else reinterpret_cast<MainFnSysV>(execBuf)();
}

bool aNoteWindowClosed() {
  if (!aWindowGone()) return false;
  aWindowForget();
  interruptRequested = 0;
  fflush(stdout);
  fputs("window closed\n", stderr);
  return true;
}

void aTellInterrupted() {
  interruptRequested = 0;
  programInterrupted = true;
  fflush(stdout);
  fputs("interrupted\n", stderr);
}

// True when the unit's IC reads or writes an element: the one way a program
// can reach memory that is not its own.
static bool indexesMemory(const Unit* unit) {
  for (IcRecord* r = icFirst(unit); r < icEnd(unit); r = icStep(r))
    if (r->op == icAryGet || r->op == icArySet) return true;
  return false;
}

static void runGuarded(const RunEntry& e, const Unit* unit) {
  installRunGuard();
  int64_t arenaMark = aArenaMark();
  bool arraysDie = e.kind != runThreaded && !keepVars;
  if (aRunBeginHook) aRunBeginHook();
  aRunFailed = 0;
  runStartTicks = aClockMs();
  if (aRunSetJump(aRunJump) == 0) {
    aProtectRun(e.kind == runThreaded, indexesMemory(unit));
    aRunActive = 1;
    if (!interruptRequested) enter(e);
    aRunActive = 0;
    aInterruptEnd();
    aProtectEnd();
  } else {
    aRunActive = 0;
    aInterruptEnd();
    aProtectEnd();
    aInterpActive = 0;
    if (aRunSignal) {
      fflush(stdout);
      fprintf(stderr, "runtime error : %s\n", faultMessage);
    }
    aRunFailed = 1;
  }
  if (aRunFailed) lastRunFailed = programFailed = true;
  if (arraysDie) aArenaRewind(arenaMark);
  bool stopped = interruptRequested;  // Ctrl-C, or the window's close at the console, stopped the run
  if (curWindow) aRefresh(curWindow);
  if (aNoteWindowClosed()) {
    programInterrupted = stopped;
  } else if (stopped) {
    aTellInterrupted();
  }
}

void aRunThreaded(const Unit* unit) {
  aInterruptBeginThreaded();
  runGuarded(RunEntry{runThreaded, reinterpret_cast<const ThreadedOp*>(unit->threaded.data), 0}, unit);
}

void aRunNative(X864Ctx* ctx, int64_t len, int mode) {
  aInterruptBeginNative(ctx, len);
  runGuarded(RunEntry{runNative, nullptr, mode}, ctx->unit);
}
