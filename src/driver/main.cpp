// Start-up, the command line and file loading.
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/driver.h"
#include "driver/run.h"
#include "front/front.h"
#include "platform/platform.h"
#include "runtime/runtime.h"

// Why a file cannot be read, as the system says it, on stderr beside the
// design's "fopen error" on stdout.
static void unreadable(const char* name, int err) {
  printf("fopen error : %s\n", name);
  fflush(stdout);
  fprintf(stderr, "snapc: %s: %s\n", name, strerror(err));
}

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
  // A folder is said to be one: Linux would open it, Windows refuse it as if forbidden.
  struct stat st;
  bool folder = fits && stat(fileName, &st) == 0 && S_ISDIR(st.st_mode);
  FILE* fp = fits && !folder ? fopen(fileName, "rb") : nullptr;
  int err = !fits ? ENAMETOOLONG : folder ? EISDIR : errno;
  bool regular = fp && fstat(fileno(fp), &st) == 0 && S_ISREG(st.st_mode);
  ReadResult r = readOk;
  if (fp) {
    // A file is read into a buffer of its own size at once, not doubled into;
    // one past the limit is read no further than the limit.
    int64_t expected = regular ? static_cast<int64_t>(st.st_size) : 0;
    if (expected > kTextMax) expected = kTextMax;
    ByteBuf_init(holder, expected + 1 > 65536 ? expected + 1 : 65536);
    r = aReadStream(fp, holder);
    if (r == readOk && ferror(fp)) err = errno;
    if (r == readInterrupted || (r == readOk && ferror(fp))) ByteBuf_release(holder);
    fclose(fp);
  }
  if (!holder->data && r == readOk) unreadable(name, err);
  if (result) *result = r;
  return holder;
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

// The random numbers start from seed as the design's start-up starts them
// from the time. A state of 0 would stay 0: that one seed starts as seed 0 does.
static void seedRandom(uint32_t seed) {
  uint32_t state = seed ^ 0x92D68CA2u;
  aRandomSeed(state != 0 ? state : 0x92D68CA2u);
}

// A seed written in decimal, 0 to 4294967295.
static bool parseSeed(const char* text, uint32_t* seed) {
  if (!*text || strspn(text, "0123456789") != strlen(text) || strlen(text) > 10) return false;
  unsigned long long v = strtoull(text, nullptr, 10);
  if (v > 0xFFFFFFFFull) return false;
  *seed = static_cast<uint32_t>(v);
  return true;
}

// From here on the console's way: variables kept, texts recorded for :save,
// and closing the window stops the program instead of ending snapc.
static void consoleBegins() {
  keepVars = 1;
  winCloseEnds = false;
  aWindowCloseStop = aInterruptForWindowClose;
  aSessionBegin();
}

// After the texts of the arguments: the windows redrawn, and with -wait kept
// on screen until closed (an offscreen window cannot be, and is never waited
// for). A failure before makes the close end with status 1.
static void afterTexts(bool waitForWindows) {
  if (!curWindow) return;
  if (textFailed || programFailed || shotFailed) exitCode = 1;
  aRefreshWait(waitForWindows && !curWindow->offscreen ? -1 : 0);
}

// The arguments in order; returns only with -i, for the console to follow.
static void runArguments(int argc, char** argv) {
  bool waitForWindows = false;
  bool interactive = false;
  bool optionsEnd = false;  // "--" came: the next argument is the file
  int cmdCount = 0;
  for (int i = 1; i < argc; i++) {
    const char* arg = argv[i];
    TextResult r = textOk;
    bool isFile = optionsEnd || arg[0] != '-' || strcmp(arg, "-") == 0;  // "-" is standard input
    if (isFile) {
      if (i + 1 < argc) {
        std::string rest;
        for (int j = i + 1; j < argc; j++) rest += std::string(" ") + argv[j];
        fprintf(stderr, "snapc: only one file is run; ignored after %s:%s\n", arg, rest.c_str());
      }
      r = strcmp(arg, "-") == 0 ? aRunStdin() : aRunFile(arg, nullptr);  // "-" is standard input, as after "--" elsewhere
      if (r == textLexError && !interactive) aExit(1);  // the lexer's errors end argument mode at once
      break;
    }
    if (strcmp(arg, "--") == 0) {
      optionsEnd = true;
    } else if (strcmp(arg, "-shot") == 0) {
      if (i + 1 == argc) {
        fputs("snapc: -shot needs a file name\n", stderr);
        aExit(1);
      }
      shotFile = argv[++i];
    } else if (strcmp(arg, "-asm") == 0) {
      codedump = 2;
    } else if (strcmp(arg, "-asm=source") == 0) {
      codedump = 2;
      listingSource = 1;
    } else if (strcmp(arg, "-check") == 0) {
      checkArrays = 1;
    } else if (strcmp(arg, "-w") == 0) {
      warningsShown = 0;
    } else if (strcmp(arg, "-Werror") == 0) {
      warningsFail = 1;
    } else if (strcmp(arg, "-keep") == 0) {
      keepVars = 1;
    } else if (strcmp(arg, "-wait") == 0) {
      waitForWindows = true;
    } else if (strcmp(arg, "-i") == 0) {
      interactive = true;
      consoleBegins();
    } else if (strcmp(arg, "-seed") == 0) {
      uint32_t seed;
      if (i + 1 >= argc || !parseSeed(argv[i + 1], &seed)) {
        fprintf(stderr, "snapc: -seed needs a number from 0 to 4294967295\n");
        aExit(1);
      }
      seedRandom(seed);
      i++;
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
      snprintf(origin, sizeof origin, "<cmd %d>", ++cmdCount);
      r = aRunText(arg + 5, origin);
    } else {
      fprintf(stderr, "snapc: unknown option %s ignored\n", arg);
    }
    if (r == textLexError && !interactive) aExit(1);
    if (programInterrupted || interruptRequested) break;
  }
  takeShot();
  bool stopped = programInterrupted || interruptRequested;
  if (!stopped) afterTexts(waitForWindows);
  if (interactive) return;
  if (stopped) aExit(130);  // as a shell reports a Ctrl-C
  aExit(textFailed || programFailed || shotFailed ? 1 : 0);
}

void aConsole(int argc, char** argv) {
  execBuf = platExecAlloc(kExecBufSize);
  if (!execBuf) aFatalError("aConsole: cannot map the %lld-byte executable buffer", static_cast<long long>(kExecBufSize));
  tokBootstrap();
  aInterruptInstall();
  codemode = 2;
  if (argc > 1) runArguments(argc, argv);
  consoleBegins();
  aConsoleLoop();
}

void aMainEntry(int argc, char** argv) {
#ifdef _WIN32
  platConsoleSetup();  // a closed pipe fails the write there without a signal
#else
  signal(SIGPIPE, SIG_IGN);  // a closed pipe fails the write, which aExit reports
#endif
  AMallocFast0_setup();
  aRandomSeed(static_cast<uint32_t>(time(nullptr)) ^ 0x92D68CA2u);
  if (const char* seed = getenv("SNAPC_SEED")) {
    uint32_t value;
    if (parseSeed(seed, &value)) seedRandom(value);
    else fprintf(stderr, "snapc: SNAPC_SEED=%s is no number from 0 to 4294967295; the time seeds the random numbers\n", seed);
  }
  aConsole(argc, argv);
}
