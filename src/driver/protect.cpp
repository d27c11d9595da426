// The compiler's memory while a program runs. The program needs its value
// cells, its arrays and literals, the window and the runtime's own state,
// all of which lie apart from the compiler's memory (mem.h); of that memory
// a native run needs only the code buffer, to execute and read, and an
// interpreted run only the threaded code, to read. Everything else (the
// allocator's blocks, the token table's texts, index and labels, the IC,
// operand and x86 buffers) is out of reach, so that a stray load or store
// there is the program's fault. The code buffer is executable only while it
// runs, and writable only while it does not (write xor execute).
//
// Only an element access can stray: the other operations of a program reach
// its value cells, its frame and the built-ins, which check every pointer
// they are handed. A program without one therefore runs without the calls
// that keep it out of the compiler's memory, which cost some microseconds
// for each stretch of touched pages; the code buffer's write xor execute
// holds for every native run.
#include "driver/run.h"
#include "platform/platform.h"

enum : int { keptOut = 1, codeRunning = 2 };
static int runProtection;  // what aProtectRun did: keptOut, codeRunning

void aProtectRun(bool threaded, bool indexes) {
  if (indexes) {
    PlatAccess byRole[kMemRoles];
    byRole[roleCompiler] = accessNone;
    byRole[roleCode] = threaded ? accessNone : accessReadExec;
    byRole[roleThreaded] = threaded ? accessRead : accessNone;
    platProtectPieces(byRole);
    runProtection = keptOut | (threaded ? 0 : codeRunning);
  } else if (!threaded) {
    platProtectRole(roleCode, accessReadExec);
    runProtection = codeRunning;
  }
}

void aProtectEnd() {
  if (runProtection & keptOut) {
    PlatAccess byRole[kMemRoles];
    for (PlatAccess& access : byRole) access = accessReadWrite;
    platProtectPieces(byRole);
  } else if (runProtection & codeRunning) {
    platProtectRole(roleCode, accessReadWrite);
  }
  runProtection = 0;
}
