// The compile-and-run pipeline: one text through the front end and, by
// codemode and codedump, the interpreter or the x86 back end.
#include <csetjmp>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "driver/driver.h"
#include "front/front.h"
#include "ic/ic.h"
#include "interp/interp.h"
#include "platform/platform.h"
#include "runtime/runtime.h"
#include "x864/x864.h"

int32_t runStartTicks;
bool programFailed;

// A running program that faults (division by zero, a wild array index) comes
// back here instead of taking the process down.
static sigjmp_buf runJump;
static volatile sig_atomic_t runActive;
static volatile sig_atomic_t runSignal;

static void onProgramSignal(int sig) {
  if (!runActive) {
    signal(sig, SIG_DFL);
    raise(sig);
    return;
  }
  runSignal = sig;
  siglongjmp(runJump, 1);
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
  sa.sa_handler = onProgramSignal;
  sa.sa_flags = SA_ONSTACK | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGFPE, SIGSEGV, SIGBUS, SIGILL}) sigaction(sig, &sa, nullptr);
}

void aRunError(const char* format, ...) {
  fflush(stdout);
  fputs("runtime error : ", stderr);
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  fputc('\n', stderr);
  runSignal = 0;
  siglongjmp(runJump, 1);
}

static const char* signalMessage(int sig) {
  switch (sig) {
    case SIGFPE: return "division by zero";
    case SIGILL: return "illegal instruction";
    default: return "invalid memory access";
  }
}

static void runInterpreted(const ThreadedOp* first) { AEs_threaded_run(first); }
static void runNative(const ThreadedOp*) { reinterpret_cast<MainFn>(execBuf)(); }

// Runs the program under the guard and redraws the current window afterwards.
static void runGuarded(void (*run)(const ThreadedOp*), const ThreadedOp* first) {
  installRunGuard();
  runStartTicks = aClockMs();
  if (sigsetjmp(runJump, 1) == 0) {
    runActive = 1;
    run(first);
    runActive = 0;
  } else {
    runActive = 0;
    if (runSignal) {
      fflush(stdout);
      fprintf(stderr, "runtime error : %s\n", signalMessage(runSignal));
    }
    programFailed = true;
  }
  if (curWindow) aRefresh(curWindow);
}

static void runThreaded() {
  if (codedump == 1) {
    icDump();
  } else if (codedump == 0) {
    ThreadedOp* first = AEs_threaded_compile();
    runGuarded(runInterpreted, first);
    ByteBuf_release(&threadedBuf);
  }
}

int64_t AEs_X864_build(X864Ctx* ctx) {
  AEs_X864_compile(ctx);
  AEs_X864_peephole(ctx);
  AEs_X864_assignFrame(ctx);
  AEs_X864_sizeLoop(ctx);
  int64_t len = AEs_X864_emit(ctx);
  if (len >= 0) AEs_X864_putBin1(ctx);
  return len;
}

static void runX864() {
  X864Ctx ctx{};
  int64_t len = AEs_X864_build(&ctx);
  if (len >= 0) {
    if (icBuf.len > 3 * static_cast<int64_t>(sizeof(IcRecord))) {
      if (codedump == 0 && codemode == 2) runGuarded(runNative, nullptr);
      else if (codedump == 1) AEs_X864_hexDump(len);
      else if (codedump == 2) AEs_X864_listing(&ctx);
    }
  }
  ByteBuf_release(&ctx.insts);
}

int AEs_run_compile(const char* text) {
  if (stmtCompile(text) < 0) return 1;
  if (codemode == 0) runThreaded();
  else if (codemode >= 1 && codemode <= 3) runX864();
  return 0;
}
