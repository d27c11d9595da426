// Platform layer: what the system needs of the operating system besides the
// standard library (executable memory, a millisecond clock, sleeping; on
// Windows also the fault guard and the console set-up).
// SDL itself is loaded through sdl.h.
#pragma once
#include <cstdint>

// Reserves `size` bytes readable, writable and executable; pages are committed
// when first touched. Null on failure.
uint8_t* platExecAlloc(int64_t size);
// Reserves `size` zeroed bytes readable and writable, committed when first
// touched, so that a table with a large limit costs only what it holds and
// never moves. Null on failure.
uint8_t* platTableAlloc(int64_t size);
// Reserves `size` bytes of address space with no access; null on failure.
uint8_t* platReserve(int64_t size);
// Makes [p, p+size) of a reservation readable and writable; false on failure.
bool platCommit(uint8_t* p, int64_t size);
// Gives the pages of [p, p+size) back to the system; they read as zero again.
void platDiscard(uint8_t* p, int64_t size);
// Monotonic milliseconds since an arbitrary start (the system's clock()).
int32_t aClockMs();
// Sleeps for `ms` milliseconds.
void aSleepMs(int ms);

#ifdef _WIN32
// ---- guard_win.cpp, console_win.cpp: what Linux does with signals and libc defaults ----

// Installs, once, the vectored exception handler that ends a faulting program
// on the main thread as the Linux signal handler does: aRunSignal set to
// SIGFPE, SIGSEGV or SIGILL, then the jump to aRunJump.
void platRunGuardInstall();
// Standard output and error in binary mode (line ends stay "\n" on a pipe),
// standard input too unless it is a console, whose own line editing and
// history then serve the prompt; Ctrl-C through the console control handler.
void platConsoleSetup();
#endif
