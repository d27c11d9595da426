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
#include <string>

#include "base/base.h"
#include "driver/driver.h"
#include "driver/run.h"
#include "front/front.h"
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
  AEs_faultNote(info, context);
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

// The token position of the statement at `at` in the unit's code (a
// threaded record's index or a byte offset in execBuf); 0 when not known.
static int statementAt(const Unit* unit, int64_t at) {
  int64_t ic = unitIcAt(unit, at);
  return ic < 0 ? 0 : unitPlaceOf(unit, ic);
}

// The records of the unit's threaded code from first on.
static int64_t threadedCount(const Unit* unit, const ThreadedOp* first) {
  const ThreadedOp* end = reinterpret_cast<const ThreadedOp*>(unit->threaded.data + unit->threaded.len);
  return end - first;
}

// Where the run that just failed or stopped was, as a token position of the unit's text; 0 when not known.
static int failurePlace(const RunEntry& e, const Unit* unit, bool fault, bool stopped) {
  if (e.kind == runThreaded) {
    // A fault is found from its address: the record noted last is that of an
    // earlier call.
    const ThreadedOp* record = aInterpAt;
    if (fault)
      record = AEs_threaded_faultAt(e.first, threadedCount(unit, e.first), runFault.address, runFault.access,
                                    runFault.words, runFault.wordCount);
    if (!record || record < e.first) return 0;
    return statementAt(unit, record - e.first);
  }
  uintptr_t code = reinterpret_cast<uintptr_t>(execBuf);
  // A return address lies just after its call, which is the statement's.
  uintptr_t pc = stopped ? runFault.stopPc : fault ? runFault.pc : aRunCallPc - 1;
  if (pc < code || pc >= aRunCodeEnd) return 0;
  return statementAt(unit, static_cast<int64_t>(pc - code));
}

// The bytes of the token at pos, for the caret's "~".
static int tokenBytes(const Unit* unit, int pos) { return pos <= unit->tokenCount ? tokLen[unit->codes[pos - 1]] : 1; }

// "index 5 is outside a[3]": the array named by the element check at the
// place, when the run failed in one.
static std::string boundMessage(const RunEntry& e, const Unit* unit, int64_t index, int64_t count) {
  int64_t at = -1;
  if (e.kind == runThreaded && aInterpAt) at = aInterpAt - e.first;
  if (e.kind == runNative) at = static_cast<int64_t>(runFault.pc - reinterpret_cast<uintptr_t>(execBuf));
  int64_t ic = at < 0 ? -1 : unitIcAt(unit, at);
  std::string name = "the array";
  if (ic >= 0 && ic < icCount(unit)) {
    const IcRecord* r = icFirst(unit) + ic;
    if (r->op == icAryChk && tokIsName(static_cast<TokenCode>(r->opnd2)) && !tokIsTemp(r->opnd2)) name = tokText[r->opnd2];
  }
  return "index " + std::to_string(index) + " is outside " + name + "[" + std::to_string(count) + "]";
}

// The run-time error's message at its place.
static void tellFailure(const RunEntry& e, Unit* unit) {
  bool fault = aRunSignal != 0;
  std::string message = fault ? faultMessage : aRunMessage;
  int64_t index, count;
  if (!fault && aRunBound.failed) message = boundMessage(e, unit, aRunBound.index, aRunBound.count);
  if (fault && e.kind == runNative && AEs_faultIsBoundCheck(&index, &count)) message = boundMessage(e, unit, index, count);
  int pos = failurePlace(e, unit, fault, false);
  if (pos <= 0) {
    aDiagRuntime(unit, -1, 0, message.c_str());
    return;
  }
  aDiagRuntime(unit, frontTokenOffset(unit, pos), tokenBytes(unit, pos), message.c_str());
}

// The statement a Ctrl-C stopped, as a note after "interrupted".
static void tellStop(const RunEntry& e, Unit* unit) {
  int pos = failurePlace(e, unit, false, true);
  if (pos <= 0 || !unit->text) return;
  const char* text = unit->placeText ? unit->placeText : unit->text;
  int offset = frontTokenOffset(unit, pos) - (unit->placeText ? unit->placeShift : 0);
  if (offset < 0) return;
  aDiagShow(unit->origin ? unit->origin : "<text>", text, unit->firstLine > 0 ? unit->firstLine : 1, offset,
            tokenBytes(unit, pos), "note", "\033[1;36m", "the program was stopped in this statement");
}

static void runGuarded(const RunEntry& e, Unit* unit, uintptr_t codeEnd) {
  installRunGuard();
  int64_t arenaMark = aArenaMark();
  bool arraysDie = e.kind != runThreaded && !keepVars;
  if (aRunBeginHook) aRunBeginHook();
  aRunFailed = 0;
  runFault = RunFault{};
  aRunBound = RunBound{};
  aInterpAt = nullptr;
  aRunCodeStart = e.kind == runNative ? reinterpret_cast<uintptr_t>(execBuf) : 0;
  aRunCodeEnd = e.kind == runNative ? codeEnd : 0;
  volatile uintptr_t top = 0;  // a word of this frame: the program's frames all lie below it
  aRunStackTop = reinterpret_cast<uintptr_t>(&top);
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
    tellFailure(e, unit);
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
    if (!aRunFailed) tellStop(e, unit);
  }
}

void aRunThreaded(Unit* unit) {
  aInterruptBeginThreaded();
  runGuarded(RunEntry{runThreaded, reinterpret_cast<const ThreadedOp*>(unit->threaded.data), 0}, unit, 0);
}

void aRunNative(X864Ctx* ctx, int64_t len, int mode) {
  aPerfMapWrite(ctx->unit, len);
  aInterruptBeginNative(ctx, len);
  runGuarded(RunEntry{runNative, nullptr, mode}, ctx->unit, reinterpret_cast<uintptr_t>(execBuf) + static_cast<uintptr_t>(len));
}
