// Platform layer: what the system needs of the operating system besides the
// standard library (memory and its protection, a millisecond clock, sleeping;
// on Windows also the console set-up).
// SDL itself is loaded through sdl.h.
#pragma once
#include <cstdint>

#include "mem/mem.h"

// The code buffer: `size` bytes of the compiler's memory, readable and
// writable (the encoder fills it); a native run makes it executable and no
// longer writable. Pages are committed when first touched. Null on failure.
uint8_t* platExecAlloc(int64_t size);
// A table of the compiler: `size` zeroed bytes of the compiler's memory,
// readable and writable, committed when first touched, so that a table with a
// large limit costs only what it holds and never moves. Null on failure.
uint8_t* platTableAlloc(int64_t size);
// The same for a table that a running program reads or writes (the value
// cells, the window): apart from the compiler's memory.
uint8_t* platRunTableAlloc(int64_t size);
// Gives a table of platRunTableAlloc back to the system.
void platRunTableFree(uint8_t* p, int64_t size);
// Asks for large pages in [p, p+size) of a region from platExecAlloc or
// platTableAlloc, for a caller about to fill it; pages already touched keep
// their size.
void platPreferLargePages(uint8_t* p, int64_t size);
// Reserves `size` bytes of address space with no access; null on failure.
uint8_t* platReserve(int64_t size);
// Makes [p, p+size) of a reservation readable and writable; false on failure.
bool platCommit(uint8_t* p, int64_t size);
// Gives the pages of [p, p+size) back to the system; they read as zero again.
void platDiscard(uint8_t* p, int64_t size);
// ---- protect.cpp (Linux), protect_win.cpp (Windows): access to the compiler's memory ----

enum PlatAccess : uint8_t { accessNone, accessRead, accessReadWrite, accessReadExec };  // ORDER PLAT_ACCESS

// Gives every piece of the compiler's memory (mem.h) the access of its role:
// one call for each stretch of adjacent pieces that get the same access.
void platProtectPieces(const PlatAccess (&byRole)[kMemRoles]);
// The pieces of one role only. Safe in a signal handler, and on Windows on
// another thread while the main thread is suspended.
void platProtectRole(MemRole role, PlatAccess access);

// Monotonic milliseconds since an arbitrary start (the system's clock()).
int32_t aClockMs();
// Sleeps for `ms` milliseconds.
void aSleepMs(int ms);
// A shared library opened at run time, once, with its entry points.
struct PlatLibrary {
  const char* soname;  // file the loader opens
  const char* prefix;  // of every entry point's name
  const char* what;    // for messages: "the SDL library"
  bool tried = false;            // opened (or failed) already
  void* handle = nullptr;        // null when it could not be opened
  const char* failure = nullptr;  // null, or why the library is of no use
  char reason[256] = {};
};
// Opens lib the first time (then resolve stores every entry point through
// platLibrarySymbol); null when the library and all its entry points are
// there, else why not.
const char* platLibraryLoad(PlatLibrary* lib, void (*resolve)());
// The entry point prefix+name of lib; null, and lib's failure set, when it is missing.
void* platLibrarySymbol(PlatLibrary* lib, const char* name);
// sin and cos of the C math library. On Linux it is loaded when the first of
// them is called: few texts need it, and linking it would cost every start.
double platSin(double x);
double platCos(double x);

#ifdef _WIN32
// ---- console_win.cpp: what the C library does on Linux without being asked ----

// Standard output and error in binary mode (line ends stay "\n" on a pipe),
// standard error unbuffered, and standard input in binary mode unless it is a
// console, whose own line editing and history then serve the prompt. Called
// first, on the main thread.
void platConsoleSetup();
// True when standard input is a console, whose own line editing serves the prompt.
bool platInputIsConsole();
// Waits at most ms for standard input to have something to read; true when it
// has, or when that cannot be told (a file, a pipe that cannot be looked into).
bool platInputReady(int ms);
// After a read of standard input found its end: true when that was a Ctrl-C at
// a console, which ends the read with nothing; the control handler, on a thread
// of its own, is given a moment to set interruptRequested.
bool platInputInterrupted();
// inputInt's read of standard input begins (true) or has ended (false).
void platInputWait(bool waiting);
// From another thread: cancels the main thread's read while inputInt waits, as
// SIGINT does on Linux; nothing else that it reads or writes is cut short.
void platInputCancel();
#endif
