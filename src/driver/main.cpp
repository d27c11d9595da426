// Start-up, command line, console loop, file loading and the internal-error routine.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "driver/driver.h"
#include "front/front.h"
#include "platform/platform.h"
#include "runtime/runtime.h"

ByteBuf* aLoadFile(ByteBuf* holder, const char* name) {
  char fileName[kFileNameSize];
  const char* p = name[0] == '"' ? name + 1 : name;
  size_t n = 0;
  bool fits = true;
  while (p[n] && p[n] != '"') {
    if (n == kFileNameSize - 1) {
      fits = false;  // a name longer than the buffer is refused, never cut
      break;
    }
    fileName[n] = p[n];
    n++;
  }
  fileName[n] = 0;
  if (!holder) holder = static_cast<ByteBuf*>(aMalloc(sizeof(ByteBuf)));
  holder->data = nullptr;
  FILE* fp = fits ? fopen(fileName, "rb") : nullptr;
  if (fp) {
    ByteBuf_init(holder, 65536);
    for (;;) {
      size_t got = fread(holder->data + holder->len, 1, static_cast<size_t>(holder->cap - holder->len), fp);
      if (got < 1) break;
      holder->len += static_cast<int64_t>(got);
      if (holder->len >= holder->cap) ByteBuf_reserve(holder, holder->cap + 1);
    }
    fclose(fp);
    ByteBuf_reserve(holder, holder->len + 1);
    holder->data[holder->len] = 0;
  }
  if (!holder->data) printf("fopen error : %s\n", name);
  return holder;
}

// Loads and compiles one file; true when it could be read.
static bool runFile(const char* name) {
  ByteBuf source;
  aLoadFile(&source, name);
  if (!source.data) return false;
  AEs_run_compile(reinterpret_cast<const char*>(source.data));
  ByteBuf_release(&source);
  return true;
}

[[noreturn]] static void runArguments(int argc, char** argv) {
  bool waitForWindows = false;
  for (int i = 1; i < argc; i++) {
    const char* arg = argv[i];
    if (strcmp(arg, "-asm") == 0) {
      codedump = 2;
    } else if (strcmp(arg, "-keep") == 0) {
      keepVars = 1;
    } else if (strcmp(arg, "-wait") == 0) {
      waitForWindows = true;
    } else if (strncmp(arg, "-cmd:", 5) == 0) {
      AEs_run_compile(arg + 5);
    } else if (arg[0] != '-') {
      if (runFile(arg) && curWindow && !programInterrupted) aRefreshWait(waitForWindows ? -1 : 0);
      break;
    }
    if (programInterrupted || interruptRequested) break;
  }
  if (programInterrupted || interruptRequested) aExit(130);  // as a shell reports a Ctrl-C
  aExit(programFailed ? 1 : 0);
}

[[noreturn]] static void runConsole() {
  static char line[kConsoleLineSize];
  for (;;) {
    fputs("\n>", stdout);
    fflush(stdout);
    if (!fgets(line, kConsoleLineSize, stdin)) aExit(0);  // end of input ends as "exit" does
    size_t n = strlen(line);
    if (n > 0 && line[n - 1] == '\n') line[n - 1] = 0;
    if (strncmp(line, "run ", 4) == 0) {
      runFile(line + 4);
    } else if (strcmp(line, "exit") == 0) {
      aExit(0);
    } else {
      AEs_run_compile(line);
    }
  }
}

void aConsole(int argc, char** argv) {
  execBuf = platExecAlloc(kExecBufSize);
  if (!execBuf) aFatalError("aConsole: cannot map the %lld-byte executable buffer", static_cast<long long>(kExecBufSize));
  tokBootstrap();
  aInterruptInstall();
  codemode = 2;
  if (argc > 1) runArguments(argc, argv);
  runConsole();
}

void aMainEntry(int argc, char** argv) {
  AMallocFast0_setup();
  xorShiftState = static_cast<uint32_t>(time(nullptr)) ^ 0x92D68CA2u;
  aConsole(argc, argv);
}
