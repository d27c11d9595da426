// The process-wide settings and the two error roads: internal faults end the
// process, run-time errors end only the running program.
#include "base/base.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

uint8_t* execBuf;
int64_t execBufSize = kExecBufSize;
int32_t codemode;
int32_t codedump;
int32_t optmode;
int32_t keepVars;
volatile sig_atomic_t interruptRequested;
int32_t exitCode;
int8_t winOpened = -1;
uint32_t xorShiftState = 0x92D68CA2u;
int32_t runStartTicks;
int32_t warningsShown = 1;
int32_t warningsFail;
int32_t checkArrays;
int32_t listingSource;

void (*aFatalWindowWait)();
void (*aExitHook)(bool fatal);
ARunJumpBuf aRunJump;
volatile sig_atomic_t aRunActive;
volatile sig_atomic_t aRunSignal;
volatile sig_atomic_t aRunFailed;

static int outputErrno;  // errno of the write that failed, when it was seen at once

void aExit(int code) {
  bool flushed = fflush(stdout) == 0;
  if (!flushed || ferror(stdout)) {
    int err = !flushed || !outputErrno ? errno : outputErrno;
    fprintf(stderr, "snapc: write error on standard output: %s\n", strerror(err));
    code = 1;
  }
  fflush(stderr);
  if (aExitHook) aExitHook(false);
  if (winOpened > 0) _Exit(code);
  exit(code);
}

// Writes "<prefix><message>\n" on stderr after what the program printed so far.
static void reportLine(const char* prefix, const char* format, va_list args) {
  fflush(stdout);
  fputs(prefix, stderr);
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
}

void aCheckOutput() {
  if (!ferror(stdout)) return;
  outputErrno = errno;
  aExit(1);
}

[[noreturn]] static void fatalEnd() {
  exitCode = 1;
  if (aExitHook) aExitHook(true);
  if (winOpened > 0 && aFatalWindowWait) aFatalWindowWait();  // returns only if no window is left
  aExit(1);
}

void aFatalError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  reportLine("", format, args);
  va_end(args);
  fatalEnd();
}

void aFatalErrorAt(const char* file, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  reportLine("", format, args);
  va_end(args);
  fprintf(stderr, "  at %s:%d\n", file, line);
  fatalEnd();
}

char aRunMessage[256];
uintptr_t aRunCodeStart;
uintptr_t aRunCodeEnd;
uintptr_t aRunStackTop;
uintptr_t aRunCallPc;

// True when the bytes before address a in the code are a call: CALL rel32,
// or CALL through a register (with or without REX.B).
static bool afterCall(uintptr_t a) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(a);
  if (a - aRunCodeStart >= 5 && p[-5] == 0xE8) return true;
  return a - aRunCodeStart >= 2 && p[-2] == 0xFF && (p[-1] & 0xF8) == 0xD0;
}

// The first word between here and aRunStackTop that is an address in the
// run's code just after a call: the return address of the call from the
// code that led here (a saved register may also point into the code).
[[gnu::noinline]] __attribute__((no_sanitize_address)) static uintptr_t callFromCode() {
  if (aRunCodeStart == 0) return 0;
  const uintptr_t* p = static_cast<const uintptr_t*>(__builtin_frame_address(0));
  for (; reinterpret_cast<uintptr_t>(p) < aRunStackTop; p++) {
    if (*p > aRunCodeStart && *p <= aRunCodeEnd && afterCall(*p)) return *p;
  }
  return 0;
}

RunBound aRunBound;

void aRunBoundError(int64_t index, int64_t count) {
  aRunBound = RunBound{true, index, count};
  aRunError("index %lld is outside an array of %lld", static_cast<long long>(index), static_cast<long long>(count));
}

void aRunError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(aRunMessage, sizeof aRunMessage, format, args);
  va_end(args);
  aRunCallPc = callFromCode();
  aRunSignal = 0;
  aRunLongJump(aRunJump);
}
