// Fuzz target: one input is one text, compiled by the whole pipeline and run in
// the same process, once in codemode 0 and once in codemode 2, under the same
// run guard the console uses.
//
// Every input starts from the state of a fresh process: the token table is cut
// back to the bootstrap vocabulary and the phrase words, the arrays and
// constants of earlier inputs are given back, an offscreen window (no display
// is named) is closed, and the settings are reset. Output goes to /dev/null and
// standard input reads /dev/null. A text that ends the process by design
// (a lexer error, "too many tokens") comes back to the target; a fatal or
// internal error aborts, so the fuzzer records the input.
//
// Runs are bounded in time: 25 ms after a text is handed in, and every 2 ms
// after that until the text is done, a timer does what Ctrl-C does, so the
// program stops at its next safe point, never inside a C library call.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <vector>

#include "base/base.h"
#include "driver/driver.h"
#include "driver/run.h"
#include "front/front.h"
#include "front/phrases.h"
#include "ic/ic.h"
#include "mem/mem.h"
#include "platform/platform.h"
#include "runtime/runtime.h"

namespace {

constexpr long kRunBudgetNs = 25'000'000;  // per code mode, compile included
constexpr long kRepeatNs = 2'000'000;       // again while the text is not done
constexpr size_t kMaxText = 10000;          // longer inputs are not tried
constexpr int kGuardSignals[] = {SIGFPE, SIGSEGV, SIGBUS, SIGILL};

sigjmp_buf exitJump;  // where aExit comes back to during an input
timer_t budgetTimer;

// The token table after the bootstrap and the words of every phrase: the
// matcher keeps the codes of its phrases, so those must outlive every cut.
int bootTokCount;
std::vector<int64_t> bootTokValue;
// Program memory as it was then: the arrays and constants of an input go with it.
int64_t bootArena;
int64_t bootConstants;

// The fault handlers that were there before the run guard (the fuzzer's or
// the sanitizer's), and the run guard's own; the same for Ctrl-C.
struct sigaction previousAction[std::size(kGuardSignals)];
struct sigaction guardAction[std::size(kGuardSignals)];
struct sigaction previousInterrupt;
struct sigaction interruptAction;

void armBudget(bool on) {
  itimerspec spec{};
  if (on) {
    spec.it_value.tv_nsec = kRunBudgetNs;
    spec.it_interval.tv_nsec = kRepeatNs;
  }
  timer_settime(budgetTimer, 0, &spec, nullptr);
}

void onBudgetSpent(int, siginfo_t* info, void* context) {
  if (interruptAction.sa_flags & SA_SIGINFO) interruptAction.sa_sigaction(SIGINT, info, context);
}

// A fault inside a run goes to the run guard; any other is a fault of the
// compiler and goes to the handler that was there before, which reports it.
void onFault(int sig, siginfo_t* info, void* context) {
  size_t k = 0;
  while (kGuardSignals[k] != sig) k++;
  const struct sigaction& to = aRunActive ? guardAction[k] : previousAction[k];
  if (to.sa_flags & SA_SIGINFO) {
    to.sa_sigaction(sig, info, context);
  } else if (to.sa_handler != SIG_DFL && to.sa_handler != SIG_IGN) {
    to.sa_handler(sig);
  } else {
    signal(sig, SIG_DFL);  // the fault happens again on return, now with the default action
  }
}

void onExit(bool fatal) {
  if (fatal) abort();
  siglongjmp(exitJump, 1);
}

// Redirects fd to /dev/null.
void toDevNull(int fd, int flags) {
  int null = open("/dev/null", flags);
  if (null >= 0) {
    dup2(null, fd);
    close(null);
  }
}

void resetState(int mode) {
  tokCount = bootTokCount;
  std::copy(bootTokValue.begin(), bootTokValue.end(), tokValue);
  aArenaRewind(bootArena);
  aProgConstRewind(bootConstants);
  aWinCloseOffscreen();
  memset(regVarSlot, 0, sizeof regVarSlot);
  codemode = mode;
  codedump = 0;
  optmode = 0;
  keepVars = 0;
  xorShiftState = 0x92D68CA2u;
}

// Runs one text in one code mode within the budget.
void runText(const char* text, int mode) {
  resetState(mode);
  if (sigsetjmp(exitJump, 1) == 0) {
    armBudget(true);
    AEs_run_compile(text);
  }
  armBudget(false);
  aRunActive = 0;
  aProtectEnd();  // an exit during a run comes back here with the compiler's memory still out of reach
  interruptRequested = 0;
}

// The first run installs the run guard and the Ctrl-C handler over the
// handlers in place; from then on onFault chooses between the fault handlers,
// the budget timer borrows the Ctrl-C handler, and Ctrl-C is the fuzzer's again.
void takeOverSignals() {
  for (size_t k = 0; k < std::size(kGuardSignals); k++) sigaction(kGuardSignals[k], nullptr, &previousAction[k]);
  sigaction(SIGINT, nullptr, &previousInterrupt);
  runText("x = 1;", 2);
  sigaction(SIGINT, &previousInterrupt, &interruptAction);
  struct sigaction sa{};
  sa.sa_sigaction = onFault;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  for (size_t k = 0; k < std::size(kGuardSignals); k++) sigaction(kGuardSignals[k], &sa, &guardAction[k]);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  setenv("SNAPC_WINDOW", "offscreen", 1);  // no notice of the missing display at every input
  toDevNull(STDIN_FILENO, O_RDONLY);
  toDevNull(STDOUT_FILENO, O_WRONLY);
  AMallocFast0_setup();
  execBuf = platExecAlloc(kExecBufSize);
  if (!execBuf) abort();
  tokBootstrap();
  TokenCode codes[kPhraseMaxTokens];
  for (const char* phrase : kPhraseText)
    if (phrase) tokLex(phrase, codes, kPhraseMaxTokens);
  bootTokCount = tokCount;
  bootTokValue.assign(tokValue, tokValue + tokCount);
  bootArena = aArenaMark();
  bootConstants = aProgConstMark();
  aExitHook = onExit;

  struct sigaction sa{};
  sa.sa_sigaction = onBudgetSpent;
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGVTALRM, &sa, nullptr);
  sigevent ev{};
  ev.sigev_notify = SIGEV_THREAD_ID;
  ev.sigev_signo = SIGVTALRM;
  ev._sigev_un._tid = gettid();  // this thread only: the fuzzer has threads of its own
  if (timer_create(CLOCK_MONOTONIC, &ev, &budgetTimer) != 0) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool guarded;
  if (!guarded) {
    guarded = true;
    takeOverSignals();
  }
  if (size > kMaxText) return 0;
  char* text = static_cast<char*>(malloc(size + 1));
  memcpy(text, data, size);
  text[size] = 0;
  runText(text, 0);
  runText(text, 2);
  free(text);
  return 0;
}
