// Where a running program can be stopped, shared by the Ctrl-C roads of both
// platforms (interrupt.cpp on Linux, guard_win.cpp on Windows): what runs now,
// whether the code buffer is locked, and the places of aMain's frame.
#pragma once
#include <csignal>
#include <cstdint>

enum : int { runNone, runThreaded, runNative };

extern volatile sig_atomic_t runKind;     // what runs now
extern volatile sig_atomic_t codeLocked;  // the code buffer is not executable: the next entry into it faults

// Places in the native code of the current run, as addresses in execBuf.
struct NativePlaces {
  uintptr_t start;  // aMain's first instruction: nothing pushed yet
  uintptr_t body;   // after the prologue and the variables' starting values
  uintptr_t exit;   // the way out (stores back, epilogue); end if the code has none
  uintptr_t end;    // after the last byte
  int64_t frame;    // the prologue's frame size
};
extern NativePlaces places;

inline bool inCode(uintptr_t pc) { return pc >= places.start && pc < places.end; }
// The bytes at pc are a POP: inside the body only the PUSH imm8 / POP pair of a
// constant load moves the stack pointer, by one word.
bool atPop(const uint8_t* pc);
// Makes the code buffer executable or not, and readable only (codeLocked follows).
void setCodeExecutable(bool exec);
