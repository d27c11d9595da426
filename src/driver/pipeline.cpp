// The compile-and-run pipeline: one text through the front end and, by
// codemode and codedump, the interpreter or the x86 back end.
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "driver/driver.h"
#include "front/front.h"
#include "ic/ic.h"
#include "interp/interp.h"
#include "platform/platform.h"
#include "runtime/runtime.h"
#include "x864/x864.h"

bool programFailed;
bool lastRunFailed;
void (*aRunBeginHook)();

// A running program that faults in its native code or in the interpreter's own
// loop (division by zero, a wild array index) comes back here instead of taking
// the process down. A fault anywhere else, a built-in or a library call among
// them, is a fault of the system itself: it goes to the handler that was there
// before (the default, or a sanitizer's), never out through the call. On
// Windows a vectored exception handler (guard_win.cpp) does the same.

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

// True when the IC reads or writes an element: the one way a program can
// reach memory that is not its own.
static bool icIndexesMemory() {
  for (IcRecord* r = icFirst(); r < icEnd(); r = icStep(r))
    if (r->op == icAryGet || r->op == icArySet) return true;
  return false;
}

static void runInterpreted(const ThreadedOp* first) { AEs_threaded_run(first); }
static void runNative(const ThreadedOp*) { reinterpret_cast<MainFn>(execBuf)(); }
static void runNativeSysV(const ThreadedOp*) { reinterpret_cast<MainFnSysV>(execBuf)(); }

bool aNoteWindowClosed() {
  if (!aWindowGone()) return false;
  aWindowForget();
  interruptRequested = 0;
  fflush(stdout);
  fputs("window closed\n", stderr);
  return true;
}

// Runs the program under the guard and redraws the current window afterwards.
// A Ctrl-C since the text was handed in stops it before it begins.
// Arrays made by a native run whose variables are not kept cannot be reached
// by a later text, so the arena is rewound after it.
static void runGuarded(void (*run)(const ThreadedOp*), const ThreadedOp* first) {
  installRunGuard();
  int64_t arenaMark = aArenaMark();
  bool arraysDie = run != runInterpreted && !keepVars;
  if (aRunBeginHook) aRunBeginHook();
  aRunFailed = 0;
  runStartTicks = aClockMs();
  if (aRunSetJump(aRunJump) == 0) {
    aProtectRun(run == runInterpreted, icIndexesMemory());
    aRunActive = 1;
    if (!interruptRequested) run(first);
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

// The interpreter road: the IC dump, or translation to threaded code and a
// run. False when a Ctrl-C abandoned the text before its run.
static bool runThreaded() {
  if (codedump == 1) {
    icDump();
  } else if (codedump == 0) {
    ThreadedOp* first = AEs_threaded_compile();  // icBuf, opTable -> threadedBuf
    if (interruptRequested) return false;
    aInterruptBeginThreaded();
    runGuarded(runInterpreted, first);
  }
  return true;
}

// execBuf's first 2 MiB is left to small pages, which a small text's code
// faults in cheaply. Code past about 512 KiB (at three bytes a record at the
// least) is cheaper in one large page: asked for before sizing lays it out.
static void codePagesFor(const X864Ctx* ctx) {
  constexpr int64_t kFirstPart = int64_t{2} << 20;
  constexpr int64_t kLargeCodeRecords = (int64_t{512} << 10) / 3;
  if (ctx->insts.len / static_cast<int64_t>(sizeof(X864Inst)) >= kLargeCodeRecords && execBufSize >= kFirstPart)
    platPreferLargePages(execBuf, kFirstPart);
}

// Each step: what it needs -> what it changes. A Ctrl-C stops the build
// between two steps.
int64_t AEs_X864_build(X864Ctx* ctx) {
  if (optmode & 2) AEs_X864_allocRegisters();  // fast level: memory variables in opTable -> free regVar registers
  if (interruptRequested) return -1;
  AEs_X864_compile(ctx);      // optimized icBuf, opTable -> ctx->insts from the templates, counted in useCount; labels' opTable values
  if (interruptRequested) return -1;
  AEs_X864_peephole(ctx);     // ctx->insts -> redundant loads and stores deleted, useCount kept
  if (interruptRequested) return -1;
  AEs_X864_assignFrame(ctx);  // useCount -> frame slots in opTable, prologue and epilogue filled in
  if (interruptRequested) return -1;
  codePagesFor(ctx);
  AEs_X864_sizeLoop(ctx);     // ctx->insts -> slot operands filled in; every record's length bounds narrowed to a fixed point; when it fits, the code but the branches laid out in execBuf
  if (interruptRequested) return -1;
  int64_t len = AEs_X864_emit(ctx);     // sized records, the layout -> bytes in execBuf, ctx->fixups; -1 when they do not fit
  if (len >= 0) AEs_X864_putBin1(ctx);  // ctx->fixups -> branch displacements patched in execBuf
  return len;
}

// The x86 road: build the code, then run it (codemodes 2 and 3), dump it or
// list it. False when a Ctrl-C abandoned the text before its run.
static bool runX864() {
  X864Ctx ctx{};
  int64_t len = AEs_X864_build(&ctx);
  if (interruptRequested) {
    ByteBuf_release(&ctx.insts);
    return false;
  }
  if (len >= 0 && icBuf.len > 3 * static_cast<int64_t>(sizeof(IcRecord))) {
    if (codedump == 0 && (codemode == 2 || codemode == 3)) {
      aInterruptBeginNative(&ctx, len);
      runGuarded(codemode == 2 ? runNative : runNativeSysV, nullptr);
    }
    else if (codedump == 1) AEs_X864_hexDump(len);
    else if (codedump == 2) AEs_X864_listing(&ctx);
  }
  ByteBuf_release(&ctx.insts);
  return true;
}

void aTellInterrupted() {
  interruptRequested = 0;
  programInterrupted = true;
  fflush(stdout);
  fputs("interrupted\n", stderr);
}

// How many tokens a refused text leaves in the table: those it entered go,
// but for a name that its regVar directive placed in a register, which stays
// in force as every directive before an error does.
static int tokensKept(const TokMark& mark) {
  int keep = mark.count;
  for (TokenCode code : regVarSlot)
    if (code >= keep) keep = code + 1;
  return keep;
}

int AEs_compileToIc(const char* text) {
  TokMark mark = tokMark();
  if (stmtCompile(text) == 0) {              // the text -> token table, srcCodes, icBuf, lblDefined, regVar slots
    opTableBuild();                          // token table, regVar slots -> opTable, one Operand per code
    if (!interruptRequested) icCheck("front end");
    if (!interruptRequested) icOptimize();   // icBuf, opTable -> icBuf rewritten in place; constants added to opTable
    if (!interruptRequested) {
      icCheck("optimizer");
      return 0;
    }
  }
  tokRewind(mark, tokensKept(mark));         // a refused or abandoned text leaves the table as it found it
  return -1;
}

int AEs_run_compile(const char* text) {
  interruptRequested = 0;  // a Ctrl-C at the prompt was for the line being typed
  programInterrupted = false;
  lastRunFailed = false;
  bool built = AEs_compileToIc(text) == 0;
  if (built && codemode == 0) built = runThreaded();
  else if (built && codemode >= 1 && codemode <= 3) built = runX864();
  if (built) return 0;
  if (interruptRequested) aTellInterrupted();
  return 1;
}
