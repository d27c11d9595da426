// Start-up, the command line and file loading.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/driver.h"
#include "front/front.h"
#include "platform/platform.h"
#include "runtime/runtime.h"

ByteBuf* aLoadFile(ByteBuf* holder, const char* name, ReadResult* result) {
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
  ReadResult r = readOk;
  FILE* fp = fits ? fopen(fileName, "rb") : nullptr;
  if (fp) {
    // A file is read into a buffer of its own size at once, not doubled into;
    // one past the limit is read no further than the limit.
    struct stat st;
    int64_t expected = fstat(fileno(fp), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
    if (expected > kTextMax) expected = kTextMax;
    ByteBuf_init(holder, expected + 1 > 65536 ? expected + 1 : 65536);
    r = aReadStream(fp, holder);
    fclose(fp);
    if (r == readInterrupted) ByteBuf_release(holder);
  } else {
    printf("fopen error : %s\n", name);
  }
  if (result) *result = r;
  return holder;
}

// Waits for the windows as a file run does: with -wait until they are closed.
// An offscreen window cannot be closed, so it is never waited for.
static void afterFileRun(bool waitForWindows) {
  if (curWindow) aRefreshWait(waitForWindows && !curWindow->offscreen ? -1 : 0);
}

// -shot FILE: the window's picture once the texts have run, before any wait for it.
static const char* shotFile;
static bool shotFailed;

static void takeShot() {
  if (!shotFile) return;
  if (const char* failure = aWinShot(shotFile)) {
    fflush(stdout);
    fprintf(stderr, "snapc: -shot: %s\n", failure);
    shotFailed = true;
  }
  shotFile = nullptr;
}

[[noreturn]] static void runArguments(int argc, char** argv) {
  bool waitForWindows = false;
  int cmdCount = 0;
  for (int i = 1; i < argc; i++) {
    const char* arg = argv[i];
    TextResult r = textOk;
    if (strcmp(arg, "-shot") == 0) {
      if (i + 1 == argc) {
        fputs("snapc: -shot needs a file name\n", stderr);
        aExit(1);
      }
      shotFile = argv[++i];
    } else if (strcmp(arg, "-asm") == 0) {
      codedump = 2;
    } else if (strcmp(arg, "-keep") == 0) {
      keepVars = 1;
    } else if (strcmp(arg, "-wait") == 0) {
      waitForWindows = true;
    } else if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
      aPrintUsage();
      aExit(0);
    } else if (strcmp(arg, "--serve") == 0) {
      aServe();
    } else if (strcmp(arg, "--version") == 0) {
      printf("snapc %s\n", kSnapcVersion);
      aExit(0);
    } else if (strncmp(arg, "-cmd:", 5) == 0) {
      char origin[24];
      snprintf(origin, sizeof origin, "-cmd:%d", ++cmdCount);
      r = aRunText(arg + 5, origin);
    } else if (strcmp(arg, "-") == 0 || arg[0] != '-') {
      r = arg[0] == '-' ? aRunStdin() : aRunFile(arg, nullptr);
      if (r == textLexError) aExit(1);  // the lexer's errors end argument mode at once
      takeShot();
      if (r != textUnreadable && !programInterrupted) afterFileRun(waitForWindows);
      break;
    } else {
      fprintf(stderr, "snapc: unknown option %s ignored\n", arg);
    }
    if (r == textLexError) aExit(1);
    if (programInterrupted || interruptRequested) break;
  }
  takeShot();
  if (programInterrupted || interruptRequested) aExit(130);  // as a shell reports a Ctrl-C
  aExit(textFailed || programFailed || shotFailed ? 1 : 0);
}

void aConsole(int argc, char** argv) {
  execBuf = platExecAlloc(kExecBufSize);
  if (!execBuf) aFatalError("aConsole: cannot map the %lld-byte executable buffer", static_cast<long long>(kExecBufSize));
  tokBootstrap();
  aInterruptInstall();
  codemode = 2;
  if (argc > 1) runArguments(argc, argv);
  keepVars = 1;
  aConsoleLoop();
}

void aMainEntry(int argc, char** argv) {
#ifdef _WIN32
  platConsoleSetup();  // a closed pipe fails the write there without a signal
#else
  signal(SIGPIPE, SIG_IGN);  // a closed pipe fails the write, which aExit reports
#endif
  AMallocFast0_setup();
  xorShiftState = static_cast<uint32_t>(time(nullptr)) ^ 0x92D68CA2u;
  aConsole(argc, argv);
}
