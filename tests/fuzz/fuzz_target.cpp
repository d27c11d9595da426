// Fuzz target: one input is one text, compiled by the whole pipeline and run in
// the same process, once in codemode 0 and once in codemode 2, under the same
// run guard the console uses.
//
// Every input starts from the state of a fresh process: the token table is cut
// back to the bootstrap vocabulary and the phrase words, and the settings are
// reset. Output goes to
// /dev/null and standard input reads /dev/null; no display is named, so no
// window opens. A text that ends the process by design (a lexer error, "too
// many tokens") comes back to the target; a fatal or internal error aborts, so
// the fuzzer records the input.
//
// Runs are bounded by a CPU-time budget per code mode. When it is spent, native
// code is left through the run guard's jump, but only while the interrupted
// instruction lies in the code buffer (never inside a built-in or the C
// library); threaded code is stopped by turning every record into a return, so
// the interpreter ends at its next dispatch. Texts that name the wait built-in
// are compiled but not run: a wait sleeps as long as it is asked.
#include <fcntl.h>
#include <sys/ucontext.h>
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
#include "front/front.h"
#include "front/phrases.h"
#include "ic/ic.h"
#include "interp/interp.h"
#include "mem/mem.h"
#include "platform/platform.h"

namespace {

constexpr long kRunBudgetNs = 25'000'000;  // CPU time per code mode, compile included
constexpr long kRetryNs = 1'000'000;        // next look when the budget ran out inside a built-in
constexpr size_t kMaxText = 10000;          // longer inputs are not tried
constexpr int kGuardSignals[] = {SIGFPE, SIGSEGV, SIGBUS, SIGILL};

sigjmp_buf exitJump;  // where aExit comes back to during an input
timer_t budgetTimer;

// The token table after the bootstrap and the words of every phrase: the
// matcher keeps the codes of its phrases, so those must outlive every cut.
int bootTokCount;
int bootPoolUsed;
std::vector<int64_t> bootTokValue;

// The fault handlers that were there before the run guard (the fuzzer's or
// the sanitizer's), and the run guard's own.
struct sigaction previousAction[std::size(kGuardSignals)];
struct sigaction guardAction[std::size(kGuardSignals)];

void armBudget(long ns) {
  itimerspec spec{};
  spec.it_value.tv_sec = ns / 1'000'000'000;
  spec.it_value.tv_nsec = ns % 1'000'000'000;
  timer_settime(budgetTimer, 0, &spec, nullptr);
}

void onBudgetSpent(int, siginfo_t*, void* context) {
  if (!aRunActive) {
    armBudget(kRetryNs);  // still compiling: the run that follows stops at once
    return;
  }
  if (codemode == 0) {
    auto* op = reinterpret_cast<ThreadedOp*>(threadedBuf.data);
    for (int64_t i = 0; i < threadedBuf.len / static_cast<int64_t>(sizeof(ThreadedOp)); i++) op[i].op = TRet;
    return;
  }
  auto pc = static_cast<uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
  if (pc - reinterpret_cast<uintptr_t>(execBuf) < static_cast<uintptr_t>(kExecBufSize)) {
    aRunSignal = 0;
    siglongjmp(aRunJump, 1);
  }
  armBudget(kRetryNs);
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
  tokPoolUsed = bootPoolUsed;
  std::copy(bootTokValue.begin(), bootTokValue.end(), tokValue);
  memset(regVarSlot, 0, sizeof regVarSlot);
  codemode = mode;
  codedump = 0;
  optmode = 0;
  xorShiftState = 0x92D68CA2u;
}

// Runs one text in one code mode within the budget.
void runText(const char* text, int mode, bool run) {
  resetState(mode);
  if (sigsetjmp(exitJump, 1) == 0) {
    armBudget(kRunBudgetNs);
    if (run) {
      AEs_run_compile(text);
    } else {
      AEs_compileToIc(text);
    }
  }
  armBudget(0);
  aRunActive = 0;
}

// The first run installs the run guard over the handlers in place; from then
// on onFault chooses between the two.
void takeOverFaults() {
  for (size_t k = 0; k < std::size(kGuardSignals); k++) sigaction(kGuardSignals[k], nullptr, &previousAction[k]);
  runText("x = 1;", 2, true);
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
  bootPoolUsed = tokPoolUsed;
  bootTokValue.assign(tokValue, tokValue + tokCount);
  aExitHook = onExit;

  struct sigaction sa{};
  sa.sa_sigaction = onBudgetSpent;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGVTALRM, &sa, nullptr);
  sigevent ev{};
  ev.sigev_notify = SIGEV_THREAD_ID;
  ev.sigev_signo = SIGVTALRM;
  ev._sigev_un._tid = gettid();  // this thread only: the fuzzer has threads of its own
  if (timer_create(CLOCK_THREAD_CPUTIME_ID, &ev, &budgetTimer) != 0) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool guarded;
  if (!guarded) {
    guarded = true;
    takeOverFaults();
  }
  if (size > kMaxText) return 0;
  char* text = static_cast<char*>(malloc(size + 1));
  memcpy(text, data, size);
  text[size] = 0;
  bool run = !strstr(text, "Wait");
  runText(text, 0, run);
  runText(text, 2, run);
  free(text);
  return 0;
}
