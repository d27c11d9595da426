// Base: the process-wide settings and the error roads. Every module may include
// this header; it includes nothing of the system's own.
#pragma once
#include <csetjmp>
#include <csignal>
#include <cstdint>

// ---- settings: written by the directives and the command line, read by the passes ----

// Reserved at start-up; its pages are committed as code is written into them.
constexpr int64_t kExecBufSize = int64_t{64} << 20;

extern uint8_t* execBuf;        // readable, writable, executable; mapped at start-up, never freed
extern int64_t execBufSize;     // bytes of execBuf the encoder may fill; kExecBufSize
extern int32_t codemode;        // 0 interpreter, 1 x86-32 (listed only), 2 x64 Windows, 3 x64 System V
extern int32_t codedump;        // 0 run, 1 dumps, 2 assembly listing
extern int32_t optmode;         // bit 0: frame pointer slots, INC/DEC, PUSH/POP constants; bit 1: fast level
extern int32_t keepVars;        // 1: variables keep their values from one text to the next
extern volatile sig_atomic_t interruptRequested;  // set by Ctrl-C; the run stops at its next safe point
extern int32_t exitCode;        // status when the last window closes; 1 after aFatalError
extern int8_t winOpened;        // -1 until the first window is opened, then 1
extern uint32_t xorShiftState;  // state of the random built-in; seeded at start-up (aRandomSeed)
extern int32_t runStartTicks;   // aClockMs() just before the compiled program starts
extern int32_t warningsShown;   // 1: the front end's warnings are told (-w and :warn off: 0)
extern int32_t warningsFail;    // 1: a warning is an error that refuses its text (-Werror)
extern int32_t checkArrays;     // 1: every element access is checked against its array's size (-check)
extern int32_t listingSource;   // 1: the listing and the IC dump show the source lines (-asm=source)

// ---- shared layouts ----

// The low 32 bits of a value, as the 32-bit built-ins and the dumps see it.
inline int32_t low32(int64_t v) { return static_cast<int32_t>(v); }

// Arrays and table constants are counted tables: the element count stands in
// the word before element 0, and a table is known by the address of element 0.
inline int64_t countedLength(const int64_t* elements) { return elements[-1]; }
// Puts the count in the first word of block and returns the table's element 0.
inline int64_t* countedInit(int64_t* block, int64_t count) {
  block[0] = count;
  return block + 1;
}

// ---- error roads ----

// Ends the process with code after flushing the standard streams. Once a window
// has been opened the libraries' exit handlers are skipped: the window thread may
// still be inside the window system, and tearing it down under it races.
// A failed write to stdout is told on stderr and ends with code 1 instead.
[[noreturn]] void aExit(int code);
// Ends the process through aExit(1) once a write to stdout has failed.
void aCheckOutput();
// Prints the message and a line feed on stderr, keeps an open window up until
// closed (through aFatalWindowWait), and ends the process with code 1.
[[noreturn]] void aFatalError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// aFatalError with the place of the fault on a second line of stderr.
[[noreturn]] void aFatalErrorAt(const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// An internal fault: the system's own message, then "  at FILE:LINE".
#define aInternalError(...) aFatalErrorAt(__FILE__, __LINE__, __VA_ARGS__)
// Null in the program itself. A host that runs texts in-process (the fuzz
// target) sets it to get control back instead of the process ending; fatal is
// true for aFatalError and internal errors. It must not return.
extern void (*aExitHook)(bool fatal);
// Set by the window module once a window exists: shows it until the user closes
// it, then ends the process. aFatalError calls it before exiting.
extern void (*aFatalWindowWait)();

// Where a running program comes back to when it ends by a run-time error; the
// pipeline sets it with aRunSetJump around every run. On Windows the jump must
// not unwind: compiled code has no unwind tables, so the compiler's own jump,
// which only restores the frame and stack pointers, is used there.
#ifdef _WIN32
using ARunJumpBuf = void* [5];
#define aRunSetJump(buf) __builtin_setjmp(buf)
#define aRunLongJump(buf) __builtin_longjmp(buf, 1)
#else
using ARunJumpBuf = sigjmp_buf;
#define aRunSetJump(buf) sigsetjmp(buf, 1)
#define aRunLongJump(buf) siglongjmp(buf, 1)
#endif
extern ARunJumpBuf aRunJump;
extern volatile sig_atomic_t aRunActive;  // 1 while compiled code or a built-in it called runs
extern volatile sig_atomic_t aRunSignal;  // the signal that ended the run; 0 for aRunError
// Set by a built-in whose failure ends the program by the program's own way out
// rather than by a jump (a window that cannot open); the pipeline counts the
// run as failed and clears it before the next.
extern volatile sig_atomic_t aRunFailed;

// Ends the running program with a run-time error: the message goes into
// aRunMessage for the supervisor to tell with its place, and the run returns
// to the caller of AEs_run_compile; only valid while a program runs.
[[noreturn]] void aRunError(const char* format, ...) __attribute__((format(printf, 1, 2)));
extern char aRunMessage[256];
// The native code of the run under way, [aRunCodeStart, aRunCodeEnd) (both 0
// for threaded code), and the supervisor's frame, above every frame of the
// program: aRunError looks between its own frame and that one for the return
// address of the call from the code into the built-in that failed.
extern uintptr_t aRunCodeStart;
extern uintptr_t aRunCodeEnd;
extern uintptr_t aRunStackTop;
extern uintptr_t aRunCallPc;  // that return address; 0 when none was found
// An index outside its array under -check: aRunError with the index and the
// array's size kept for the supervisor, which names the array.
[[noreturn]] void aRunBoundError(int64_t index, int64_t count);
struct RunBound {
  bool failed;  // the last run-time error was an index outside its array
  int64_t index;
  int64_t count;
};
extern RunBound aRunBound;
