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

void aRunError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  reportLine("runtime error : ", format, args);
  va_end(args);
  aRunSignal = 0;
  aRunLongJump(aRunJump);
}
