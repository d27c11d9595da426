// The code buffer and tables, reserved program memory, the millisecond clock,
// sleeping and the math functions on Windows.
#include <windows.h>

#include <cmath>

#include "platform/platform.h"

// Committed whole: Windows gives a committed page memory only when it is
// first touched, so only the commit charge is paid in advance.
static uint8_t* pieceCommitted(int64_t size, MemRole role) {
  uint8_t* p = memPieceTake(size, role);
  return p && memCommit(p, size) ? p : nullptr;
}

uint8_t* platExecAlloc(int64_t size) { return pieceCommitted(size, roleCode); }

uint8_t* platTableAlloc(int64_t size) { return pieceCommitted(size, roleCompiler); }

// Top down, above 4 GiB as Linux maps it: code and listings that name a
// table's address then use the same 64-bit moves on both systems.
uint8_t* platRunTableAlloc(int64_t size) {
  return static_cast<uint8_t*>(
      VirtualAlloc(nullptr, static_cast<SIZE_T>(size), MEM_COMMIT | MEM_RESERVE | MEM_TOP_DOWN, PAGE_READWRITE));
}

void platRunTableFree(uint8_t* p, int64_t) { VirtualFree(p, 0, MEM_RELEASE); }

// Large pages need a privilege that a user seldom has: left to the system.
void platPreferLargePages(uint8_t*, int64_t) {}

uint8_t* platReserve(int64_t size) {
  return static_cast<uint8_t*>(VirtualAlloc(nullptr, static_cast<SIZE_T>(size), MEM_RESERVE, PAGE_NOACCESS));
}

bool platCommit(uint8_t* p, int64_t size) {
  return VirtualAlloc(p, static_cast<SIZE_T>(size), MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

// Taken back and committed again: the pages stay accessible and read as zero,
// as after discarding them on Linux.
void platDiscard(uint8_t* p, int64_t size) {
  VirtualFree(p, static_cast<SIZE_T>(size), MEM_DECOMMIT);
  VirtualAlloc(p, static_cast<SIZE_T>(size), MEM_COMMIT, PAGE_READWRITE);
}

// The performance counter: the tick count moves in steps of about 16 ms,
// too coarse for the time built-in.
int32_t aClockMs() {
  static const int64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<int64_t>(f.QuadPart);
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  int64_t ticks = now.QuadPart;
  return static_cast<int32_t>(ticks / frequency * 1000 + ticks % frequency * 1000 / frequency);
}

void aSleepMs(int ms) {
  if (ms > 0) Sleep(static_cast<DWORD>(ms));
}

// The C runtime is linked in whole here: nothing to load.
double platSin(double x) { return std::sin(x); }
double platCos(double x) { return std::cos(x); }
