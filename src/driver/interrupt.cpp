// Ctrl-C. The handler only ever sets interruptRequested, unless a program
// runs; then it also stops the program where that is safe:
// - threaded code: the run ends at its next taken jump or built-in return;
// - native code running in the code buffer: the handler moves it to the way
//   out of aMain (the stores of kept variables, the epilogue), so a loop
//   without calls stops where it is and aMain returns as usual;
// - native code inside a built-in (or about to enter the buffer): the buffer is
//   made non-executable, so the return into it faults, and the fault handler
//   makes the buffer executable again and moves the code to the way out.
// No C library call is ever left by a jump: a built-in finishes (a wait or a
// read gives up early once the flag is set), and the run ends after it.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ucontext.h>

#include "base/base.h"
#include "driver/run.h"


namespace {

constexpr uint64_t kTrapFlag = 0x100;

// The registers the prologue pushes, in the order the epilogue pops them.
constexpr int kPopped[] = {REG_RBX, REG_RBP, REG_RSI, REG_RDI, REG_R8,  REG_R9,
                           REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};

// What the epilogue does, for code whose end is unreachable and so was never
// emitted (nothing is kept there).
void leaveFrame(greg_t* regs) {
  uintptr_t* sp = reinterpret_cast<uintptr_t*>(regs[REG_RSP] + places.frame);
  for (int reg : kPopped) regs[reg] = static_cast<greg_t>(*sp++);
  regs[REG_RIP] = static_cast<greg_t>(*sp++);
  regs[REG_RSP] = reinterpret_cast<greg_t>(sp);
}

// Moves native code at the context's program counter (in the code buffer)
// towards the way out of aMain.
void stopNativeAt(ucontext_t* uc) {
  greg_t* regs = uc->uc_mcontext.gregs;
  uintptr_t pc = static_cast<uintptr_t>(regs[REG_RIP]);
  if (!runFault.stopPc) runFault.stopPc = pc;
  regs[REG_EFL] &= ~static_cast<greg_t>(kTrapFlag);
  if (pc == places.start) {  // not begun: return to the caller at once
    uintptr_t* sp = reinterpret_cast<uintptr_t*>(regs[REG_RSP]);
    regs[REG_RIP] = static_cast<greg_t>(*sp);
    regs[REG_RSP] += 8;
  } else if (pc < places.body) {  // in the prologue: step until the body begins
    regs[REG_EFL] |= static_cast<greg_t>(kTrapFlag);
  } else if (pc < places.exit) {
    if (atPop(reinterpret_cast<const uint8_t*>(pc))) regs[REG_RSP] += 8;
    if (places.exit < places.end) regs[REG_RIP] = static_cast<greg_t>(places.exit);
    else leaveFrame(regs);
  }
  // At the way out already: the run ends by itself.
}

void onInterrupt(int, siginfo_t*, void* context) {
  int savedErrno = errno;
  interruptRequested = 1;
  if (aRunActive && runKind == runThreaded) {
    AEs_threaded_stop();
  } else if (aRunActive && runKind == runNative) {
    ucontext_t* uc = static_cast<ucontext_t*>(context);
    if (inCode(static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]))) stopNativeAt(uc);
    else if (!codeLocked) setCodeExecutable(false);
  }
  errno = savedErrno;
}

// Single steps through the prologue of an interrupted run.
void onTrap(int, siginfo_t*, void* context) {
  ucontext_t* uc = static_cast<ucontext_t*>(context);
  greg_t* regs = uc->uc_mcontext.gregs;
  regs[REG_EFL] &= ~static_cast<greg_t>(kTrapFlag);
  if (runKind == runNative && inCode(static_cast<uintptr_t>(regs[REG_RIP]))) stopNativeAt(uc);
}

}  // namespace

void aInterruptInstall() {
  static bool installed;
  if (installed) return;
  installed = true;
  struct sigaction sa{};
  sa.sa_sigaction = onInterrupt;
  sa.sa_flags = SA_SIGINFO | SA_RESTART;  // reads and writes go on; the built-ins decide
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sa.sa_sigaction = onTrap;
  sa.sa_flags = SA_SIGINFO;
  sigaction(SIGTRAP, &sa, nullptr);
}

bool aInterruptFetchFault(const siginfo_t* info, void* context) {
  if (!codeLocked || runKind != runNative) return false;
  ucontext_t* uc = static_cast<ucontext_t*>(context);
  uintptr_t pc = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
  if (reinterpret_cast<uintptr_t>(info->si_addr) != pc || !inCode(pc)) return false;
  setCodeExecutable(true);
  stopNativeAt(uc);
  return true;
}

