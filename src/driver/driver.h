// Driver: start-up, command line, console loop, file loading, internal errors,
// and the pipeline that compiles one text and runs, dumps or lists it.
#pragma once
#include <cstdint>
#include "mem/mem.h"

constexpr int64_t kExecBufSize = 1048576;
constexpr int kConsoleLineSize = 10000;  // 9,999 characters and the terminator
constexpr int kFileNameSize = 1000;      // 999 characters and the terminator

// ---- main.cpp: start-up and console ----

extern uint8_t* execBuf;        // readable, writable, executable; never freed
extern int32_t codemode;        // 0 interpreter, 1 x86-32, 2 x64 (run), 3 x64 System V
extern int32_t codedump;        // 0 run, 1 dumps, 2 assembly listing
extern int32_t optmode;         // bit 0: frame pointer slots, INC/DEC, PUSH/POP constants
extern int32_t exitCode;        // status when the last window closes; 1 after aFatalError
extern int8_t winOpened;        // -1 until the first window is opened, then 1
extern uint32_t xorShiftState;  // state of the random built-in

// Start-up in order (allocator classes, random seed), then aConsole; never returns.
[[noreturn]] void aMainEntry(int argc, char** argv);
// Maps execBuf, enters the bootstrap vocabulary, sets codemode 2, then runs the
// arguments or the console loop; never returns.
[[noreturn]] void aConsole(int argc, char** argv);
// Loads a file (name optionally in double quotes) into a NUL-terminated buffer;
// data is null (and "fopen error" printed) when it cannot be read.
ByteBuf* aLoadFile(ByteBuf* holder, const char* name);
// Ends the process with code after flushing the standard streams. Once a window
// has been opened the libraries' exit handlers are skipped: the window thread may
// still be inside the window system, and tearing it down under it races.
[[noreturn]] void aExit(int code);
// Prints the message and a line feed on stderr, keeps an open window up until
// closed, and ends the process with code 1.
[[noreturn]] void aFatalError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- pipeline.cpp: compile and run one text ----

extern int32_t runStartTicks;  // aClockMs() just before the compiled program starts
extern bool programFailed;     // a program ended by a run-time error since start-up

// Compiles one NUL-terminated text and runs, dumps or lists it by codemode and
// codedump. Returns 1 when the front end reported an error, else 0.
int AEs_run_compile(const char* text);
struct X864Ctx;
// The x86 road from the optimized IC to patched code at the start of execBuf:
// selection, peephole, frame slots, sizing, emission, fix-ups. Returns the code
// length, or -1 when the code does not fit. The caller releases ctx->insts.
int64_t AEs_X864_build(X864Ctx* ctx);
// Ends the running program with "runtime error : <message>" on stderr and
// returns to the caller of AEs_run_compile; only valid while a program runs.
[[noreturn]] void aRunError(const char* format, ...) __attribute__((format(printf, 1, 2)));
