// The code buffer and tables, reserved program memory, the millisecond clock,
// sleeping and the math library on Linux.
#include <dlfcn.h>
#include <sys/mman.h>
#include <time.h>

#include <cstdio>

#include "base/base.h"
#include "platform/platform.h"

void platPreferLargePages(uint8_t* p, int64_t size) { madvise(p, static_cast<size_t>(size), MADV_HUGEPAGE); }

// What a small text uses stays in the first 2 MiB, in small pages that are
// cheap to fault in one by one; a large text goes on in large pages.
static uint8_t* preferLargePagesPast2M(uint8_t* base, int64_t size) {
  constexpr int64_t kSmallPagesPart = int64_t{2} << 20;
  // With 5 MiB the last 3 MiB are advised; 2 MiB or less gets no advice, and a null base passes
  // through to the caller.
  if (base && size > kSmallPagesPart) platPreferLargePages(base + kSmallPagesPart, size - kSmallPagesPart);
  return base;
}

uint8_t* platExecAlloc(int64_t size) { return preferLargePagesPast2M(memPieceTake(size, roleCode), size); }

uint8_t* platTableAlloc(int64_t size) { return preferLargePagesPast2M(memPieceTake(size, roleCompiler), size); }

uint8_t* platRunTableAlloc(int64_t size) {
  void* p = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                 -1, 0);
  // mmap reports failure as MAP_FAILED, which is not null, so it is turned into null before the
  // helper tests it.
  return preferLargePagesPast2M(p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p), size);
}

void platRunTableFree(uint8_t* p, int64_t size) { munmap(p, static_cast<size_t>(size)); }

uint8_t* platReserve(int64_t size) {
  // PROT_NONE takes address space only: touching a page faults until platCommit opens it.
  void* p = mmap(nullptr, static_cast<size_t>(size), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}

bool platCommit(uint8_t* p, int64_t size) {
  return mprotect(p, static_cast<size_t>(size), PROT_READ | PROT_WRITE) == 0;
}

// The private anonymous pages stay mapped with their access and read as zero when next touched.
void platDiscard(uint8_t* p, int64_t size) { madvise(p, static_cast<size_t>(size), MADV_DONTNEED); }

int32_t aClockMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The cast wraps after about 24.8 days of milliseconds, so take differences in unsigned
  // arithmetic, as _sub_time does.
  return static_cast<int32_t>(static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
}

void aSleepMs(int ms) {
  if (ms <= 0) return;
  // 1500 ms becomes 1 s and 500000000 ns; tv_nsec must stay below one billion.
  timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  // A signal ends nanosleep early with the remaining time stored in ts, so the loop sleeps only
  // the rest.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

const char* platLibraryLoad(PlatLibrary* lib, void (*resolve)()) {
  // Later calls get the first outcome again, a failure included; loading is not retried.
  if (lib->tried) return lib->failure;
  lib->tried = true;
  lib->handle = dlopen(lib->soname, RTLD_NOW | RTLD_LOCAL);
  if (!lib->handle) {
    snprintf(lib->reason, sizeof lib->reason, "%s", dlerror());
    return lib->failure = lib->reason;
  }
  // resolve reports through lib->failure, which platLibrarySymbol sets when an entry point is
  // missing.
  resolve();
  return lib->failure;
}

void* platLibrarySymbol(PlatLibrary* lib, const char* name) {
  char full[128];
  snprintf(full, sizeof full, "%s%s", lib->prefix, name);
  void* p = lib->handle ? dlsym(lib->handle, full) : nullptr;
  // Only the first missing symbol is reported; later ones leave its text in place.
  if (!p && !lib->failure) {
    snprintf(lib->reason, sizeof lib->reason, "%s missing from %s", full, lib->what);
    lib->failure = lib->reason;
  }
  return p;
}

using MathFn = double (*)(double);

static MathFn mathFunction(const char* name) {
  // Shared by the sine and cosine lookups, so the library is opened once.
  static void* lib = dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
  MathFn f = lib ? reinterpret_cast<MathFn>(dlsym(lib, name)) : nullptr;
  if (!f) aInternalError("platMath: internal error #0 : no %s in the math library", name);
  return f;
}

double platSin(double x) {
  static MathFn f = mathFunction("sin");
  return f(x);
}

double platCos(double x) {
  static MathFn f = mathFunction("cos");
  return f(x);
}
