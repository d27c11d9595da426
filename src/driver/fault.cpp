// What a fault of a running program means: where it happened and, for a
// divide error, whether the divisor was 0 or the quotient did not fit.
// The context is the signal handler's ucontext_t on Linux and the exception
// handler's CONTEXT on Windows.
#include <csignal>
#include <cstdint>
#include <cstring>
#include <iterator>
#ifdef _WIN32
#include <windows.h>
#else
#include <ucontext.h>
#endif

#include "base/base.h"
#include "driver/run.h"

#ifdef _WIN32
using FaultContext = CONTEXT;

// CONTEXT field of each x86 register number 0..15.
static constexpr DWORD64 CONTEXT::*kRegOf[16] = {
    &CONTEXT::Rax, &CONTEXT::Rcx, &CONTEXT::Rdx, &CONTEXT::Rbx, &CONTEXT::Rsp, &CONTEXT::Rbp,
    &CONTEXT::Rsi, &CONTEXT::Rdi, &CONTEXT::R8,  &CONTEXT::R9,  &CONTEXT::R10, &CONTEXT::R11,
    &CONTEXT::R12, &CONTEXT::R13, &CONTEXT::R14, &CONTEXT::R15,
};

static uint64_t reg(const CONTEXT* c, int n) { return c->*kRegOf[n]; }
static uint64_t pcOf(const CONTEXT* c) { return c->Rip; }
#else
using FaultContext = ucontext_t;

// gregs index of each x86 register number 0..15.
static constexpr int kGregOf[16] = {
    REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
    REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15,
};

static uint64_t reg(const ucontext_t* uc, int n) { return static_cast<uint64_t>(uc->uc_mcontext.gregs[kGregOf[n]]); }
static uint64_t pcOf(const ucontext_t* uc) { return static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RIP]); }
#endif

// The divisor of the IDIV or DIV at pc, read as the instruction read it; false
// when the bytes there are not one of those.
static bool divisor(const FaultContext* uc, const uint8_t* pc, int64_t* value) {
  const uint8_t* p = pc;
  if (*p == 0x66) return false;
  uint8_t rex = (*p & 0xF0) == 0x40 ? *p++ : 0;
  if (*p++ != 0xF7) return false;
  uint8_t modrm = *p++;
  int mod = modrm >> 6, ext = (modrm >> 3) & 7, rm = modrm & 7;
  if (ext != 6 && ext != 7) return false;
  bool wide = rex & 8;
  uint64_t v;
  if (mod == 3) {
    v = reg(uc, rm | (rex & 1) << 3);
  } else {
    uint64_t address;
    if (rm == 4) {
      uint8_t sib = *p++;
      int index = ((sib >> 3) & 7) | (rex & 2) << 2, base = (sib & 7) | (rex & 1) << 3;
      address = index == 4 ? 0 : reg(uc, index) << (sib >> 6);
      if ((sib & 7) == 5 && mod == 0) {
        int32_t d;
        memcpy(&d, p, 4);
        p += 4;
        address += static_cast<uint64_t>(static_cast<int64_t>(d));
      } else {
        address += reg(uc, base);
      }
    } else if (rm == 5 && mod == 0) {
      int32_t d;
      memcpy(&d, p, 4);
      p += 4;
      address = reinterpret_cast<uint64_t>(p) + static_cast<uint64_t>(static_cast<int64_t>(d));  // RIP-relative
    } else {
      address = reg(uc, rm | (rex & 1) << 3);
    }
    if (mod == 1) {
      address += static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(*p)));
    } else if (mod == 2) {
      int32_t d;
      memcpy(&d, p, 4);
      address += static_cast<uint64_t>(static_cast<int64_t>(d));
    }
    v = 0;
    memcpy(&v, reinterpret_cast<const void*>(address), wide ? 8 : 4);
  }
  *value = wide ? static_cast<int64_t>(v) : static_cast<int32_t>(static_cast<uint32_t>(v));
  return true;
}

RunFault runFault;

// The data address of a memory fault and whether it wrote. Only a page fault
// has them: a non-canonical address faults without one.
#ifdef _WIN32
static void noteAddress(const void* record, const CONTEXT*) {
  const EXCEPTION_RECORD* e = static_cast<const EXCEPTION_RECORD*>(record);
  if (e->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || e->NumberParameters < 2) return;
  runFault.address = e->ExceptionInformation[1];
  if (e->ExceptionInformation[0] <= 1) runFault.access = static_cast<int>(e->ExceptionInformation[0]);
}
#else
static void noteAddress(const void* record, const ucontext_t* uc) {
  const siginfo_t* info = static_cast<const siginfo_t*>(record);
  if (info->si_signo != SIGSEGV && info->si_signo != SIGBUS) return;
  runFault.address = reinterpret_cast<uintptr_t>(info->si_addr);
  constexpr greg_t kWriteBit = 2;  // of the page fault's error code
  if (info->si_signo == SIGSEGV && (info->si_code == SEGV_MAPERR || info->si_code == SEGV_ACCERR))
    runFault.access = (uc->uc_mcontext.gregs[REG_ERR] & kWriteBit) ? 1 : 0;
}
#endif

// The words of the stack from sp up, nearest first, as far as the run's own
// frame and the room allow: the interpreter's frames there, unchanged until
// the handler returns. Read as plain words, past a sanitizer's red zones.
__attribute__((no_sanitize_address)) static void noteStack(uint64_t sp) {
  if (sp % 8 != 0 || sp >= aRunStackTop) return;
  const uint64_t* word = reinterpret_cast<const uint64_t*>(sp);
  int64_t n = static_cast<int64_t>((aRunStackTop - sp) / 8);
  int64_t room = static_cast<int64_t>(std::size(runFault.words)) - runFault.wordCount;
  for (int64_t k = 0; k < n && k < room; k++) runFault.words[runFault.wordCount + k] = word[k];
  runFault.wordCount += n < room ? n : room;
}

void AEs_faultNote(const void* record, const void* context) {
  const FaultContext* uc = static_cast<const FaultContext*>(context);
  runFault.pc = pcOf(uc);
  runFault.rcx = reg(uc, 1);
  runFault.rdx = reg(uc, 2);
  runFault.r11 = reg(uc, 11);
  runFault.address = 0;
  runFault.access = -1;
  noteAddress(record, uc);
  for (int r = 0; r < 16; r++) runFault.words[r] = reg(uc, r);
  runFault.wordCount = 16;
  if (aInterpActive) noteStack(reg(uc, 4));
}

bool AEs_faultIsBoundCheck(int64_t* index, int64_t* count) {
  static constexpr uint8_t kCheckLoad[4] = {0x4D, 0x8B, 0x5B, 0xF8};  // MOV R11, [R11-8]
  uintptr_t code = reinterpret_cast<uintptr_t>(execBuf);
  if (runFault.pc < code || runFault.pc + 4 > code + static_cast<uintptr_t>(kExecBufSize)) return false;
  if (memcmp(reinterpret_cast<const void*>(runFault.pc), kCheckLoad, 4) != 0 || runFault.r11 != 0) return false;
  *index = static_cast<int64_t>(runFault.rcx);
  *count = countedLength(reinterpret_cast<const int64_t*>(runFault.rdx));
  return true;
}

bool AEs_faultInCode(const void* context, const uint8_t* code, int64_t size) {
  uint64_t pc = pcOf(static_cast<const FaultContext*>(context));
  return pc - reinterpret_cast<uint64_t>(code) < static_cast<uint64_t>(size);
}

const char* AEs_faultMessage(int sig, const void* context) {
  if (sig == SIGILL) return "illegal instruction";
  if (sig != SIGFPE) return "invalid memory access";
  const FaultContext* uc = static_cast<const FaultContext*>(context);
  int64_t d = 0;
  const uint8_t* pc = reinterpret_cast<const uint8_t*>(pcOf(uc));
  if (divisor(uc, pc, &d) && d != 0) return "integer overflow in division (-9223372036854775808 / -1)";
  return "division by zero";
}
