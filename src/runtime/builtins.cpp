// The built-in entry tables, made from the built-in table, and the console,
// time, random and trigonometry built-ins. Every entry takes and returns
// 64-bit integers.
#include <bit>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/base.h"
#include "platform/platform.h"
#include "runtime/runtime.h"

// Entry addresses by BuiltinId.
void* const aSubTable[kBuiltinCount] = {
#define SNAPC_ENTRY(id, entry, ...) reinterpret_cast<void*>(&entry),
    SNAPC_BUILTINS(SNAPC_ENTRY)
#undef SNAPC_ENTRY
};

// A System V wrapper of a Windows-convention entry, with the entry's own parameters.
template <auto Fn>
struct SysVEntry;
template <typename... Args, int64_t(SNAPC_MSABI* Fn)(Args...)>
struct SysVEntry<Fn> {
  static int64_t SNAPC_SYSVABI call(Args... args) { return Fn(args...); }
};

// The same entries for codemode 3 code.
void* const aSubTableSysV[kBuiltinCount] = {
#define SNAPC_SYSV_ENTRY(id, entry, ...) reinterpret_cast<void*>(&SysVEntry<&entry>::call),
    SNAPC_BUILTINS(SNAPC_SYSV_ENTRY)
#undef SNAPC_SYSV_ENTRY
};

void* const* aSubEntries(int mode) { return mode == 3 ? aSubTableSysV : aSubTable; }

const BuiltinRow* aBuiltinNamed(const char* name, int len) {
  for (const BuiltinRow& b : kBuiltins) {
    if (b.name[0] && strncmp(b.name, name, static_cast<size_t>(len)) == 0 && b.name[len] == 0) return &b;
  }
  return nullptr;
}

void* aSubMsEntry(void* entry) {
  for (int i = 0; i < kBuiltinCount; i++) {
    if (aSubTableSysV[i] == entry) return aSubTable[i];
  }
  return entry;
}

// A print's result; a failed write to stdout (a full disk, a closed pipe) ends snapc.
static int64_t written(int64_t result) {
  if (result < 0) aCheckOutput();
  return result;
}

int64_t SNAPC_MSABI _sub_print(int64_t v) { return written(printf("%d\n", low32(v))); }

int64_t SNAPC_MSABI _sub_time() {
  int32_t mode = codemode;
  int32_t opt = optmode;
  int32_t ticks = static_cast<int32_t>(static_cast<uint32_t>(aClockMs()) - static_cast<uint32_t>(runStartTicks));
  return written(printf("time: %.3f[sec] (codemode=%d, optmode=%d)\n", ticks / 1000.0, mode, opt));
}

void aRandomSeed(uint32_t seed) { xorShiftState = seed; }

int64_t SNAPC_MSABI _sub_XorShift() {
  uint32_t x = xorShiftState;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  xorShiftState = x;
  return x;
}

// One 65536th of a full turn in radians.
constexpr double kF16Radian = std::bit_cast<double>(uint64_t{0x3F1921FB54442D18});

int64_t SNAPC_MSABI _sub_f16Sin(int64_t a) {
  return static_cast<int64_t>(platSin(static_cast<double>(a) * kF16Radian) * 65536.0);
}

int64_t SNAPC_MSABI _sub_f16Cos(int64_t a) {
  return static_cast<int64_t>(platCos(static_cast<double>(a) * kF16Radian) * 65536.0);
}

int64_t SNAPC_MSABI _sub_prints(int64_t s) { return written(puts(aProgString(s, "prints"))); }

// ---- printf: each conversion gets its value in the type it expects ----

// The argument list of one printf call; values past the last are 0.
struct PrintfArgs {
  const int64_t* values;  // the values after the format
  int count;              // how many there are
  int next;               // the next one to hand out
};

static int64_t nextArg(PrintfArgs* args) { return args->next < args->count ? args->values[args->next++] : 0; }

// Prints one conversion (its text in piece) with its star values (0 to 2) before the value.
template <typename T>
static int printPiece(const char* piece, const int* stars, int starCount, T value) {
  switch (starCount) {
    case 0: return printf(piece, value);
    case 1: return printf(piece, stars[0], value);
    default: return printf(piece, stars[0], stars[1], value);
  }
}

// Parses the conversion that starts at f (on its '%') and prints it; returns
// the characters printed (negative on an output error) and advances *rest.
static int printConversion(const char* f, const char** rest, PrintfArgs* args) {
  char piece[64];
  int len = 0;
  int stars[2];
  int starCount = 0;
  const char* p = f + 1;
  piece[len++] = '%';
  while (*p && strchr("-+ #0'", *p) && len < 40) piece[len++] = *p++;
  for (int part = 0; part < 2; part++) {  // width, then precision
    if (part == 1) {
      if (*p != '.') break;
      piece[len++] = *p++;
    }
    if (*p == '*') {
      stars[starCount++] = low32(nextArg(args));
      piece[len++] = *p++;
    } else {
      while (*p >= '0' && *p <= '9' && len < 56) piece[len++] = *p++;
    }
  }
  bool wide = false;
  int halves = 0;  // "h" or "hh": printf narrows the int itself
  for (; *p && strchr("hlLqjzt", *p); p++) {
    if (*p == 'h') halves++;
    else wide = true;
  }
  char conv = *p;
  *rest = conv ? p + 1 : p;
  if (!conv || !strchr("diuxXocsp%", conv)) {
    // Not a conversion this system knows: its text is printed as it stands.
    size_t n = static_cast<size_t>(*rest - f);
    return fwrite(f, 1, n, stdout) == n ? static_cast<int>(n) : -1;
  }
  bool integer = strchr("diuxXo", conv) != nullptr;
  if (integer && wide) {
    piece[len++] = 'l';
    piece[len++] = 'l';
  } else if (integer) {
    for (int i = 0; i < halves && i < 2; i++) piece[len++] = 'h';
  }
  piece[len++] = conv;
  piece[len] = 0;
  if (conv == '%') return printf("%%");
  int64_t v = nextArg(args);
  switch (conv) {
    case 'd':
    case 'i':
      return wide ? printPiece(piece, stars, starCount, static_cast<long long>(v))
                  : printPiece(piece, stars, starCount, low32(v));
    case 'c': return printPiece(piece, stars, starCount, low32(v));
    case 's': {
      const char* s = v ? aProgString(v, "printf") : "(null)";
      return printPiece(piece, stars, starCount, s);
    }
    case 'p': return printPiece(piece, stars, starCount, reinterpret_cast<void*>(v));
    default:
      return wide ? printPiece(piece, stars, starCount, static_cast<unsigned long long>(v))
                  : printPiece(piece, stars, starCount, static_cast<uint32_t>(v));
  }
}

int64_t SNAPC_MSABI _sub_printf(int64_t format, int64_t a1, int64_t a2, int64_t a3, int64_t a4) {
  const int64_t values[] = {a1, a2, a3, a4};
  PrintfArgs args{values, 4, 0};
  const char* f = aProgString(format, "printf");
  int64_t total = 0;
  bool failed = false;
  while (*f) {
    const char* percent = strchr(f, '%');
    size_t n = percent ? static_cast<size_t>(percent - f) : strlen(f);
    if (n) {
      failed |= fwrite(f, 1, n, stdout) != n;
      total += static_cast<int64_t>(n);
      f += n;
    }
    if (!percent) break;
    int printed = printConversion(f, &f, &args);
    failed |= printed < 0;
    total += printed;
  }
  return written(failed ? -1 : total);
}

// While the read waits, Ctrl-C interrupts it instead of letting it go on:
// the read gives up, and the program stops after the call.
#ifdef _WIN32
struct ReadState {};
static void interruptibleReads(bool on, ReadState*) { platInputWait(on); }
#else
using ReadState = struct sigaction;
static void interruptibleReads(bool on, struct sigaction* saved) {
  if (!on) {
    sigaction(SIGINT, saved, nullptr);
    return;
  }
  sigaction(SIGINT, nullptr, saved);
  struct sigaction sa = *saved;
  sa.sa_flags &= ~SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
}
#endif

int64_t SNAPC_MSABI _sub_inputInt() {
  fflush(stdout);
  ReadState saved;
  interruptibleReads(true, &saved);
  long long v = 0;
  int got = interruptRequested ? 0 : scanf("%lld", &v);  // a Ctrl-C from before the switch reads nothing
  // A word that is not a number is consumed so that the next read moves on.
  if (got == 0 && !interruptRequested) scanf("%*s");
  interruptibleReads(false, &saved);
  if (interruptRequested) clearerr(stdin);  // the read's error mark, not the end of input
  return got == 1 ? low32(v) : 0;
}
