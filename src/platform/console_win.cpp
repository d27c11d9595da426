// The console on Windows: binary standard streams, the console's own line
// editing, waiting for input, and the read of inputInt that a Ctrl-C cancels.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "base/base.h"
#include "platform/platform.h"

// The main thread, and whether it waits in inputInt's read; the lock keeps a
// cancel from landing on whatever the thread does after the read.
static HANDLE mainThread;
static CRITICAL_SECTION inputLock;
static bool inputWaiting;

void platConsoleSetup() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  setvbuf(stderr, nullptr, _IONBF, 0);  // the C library would buffer it on a pipe: messages come at once, as on Linux
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode;
  if (GetConsoleMode(in, &mode)) {
    // Cooked input: the console edits the line and keeps its history; text
    // mode drops the carriage return that ends each typed line.
    SetConsoleMode(in, mode | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
  } else {
    _setmode(_fileno(stdin), _O_BINARY);  // a pipe or a file is read byte for byte, as on Linux
  }
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &mainThread, THREAD_TERMINATE, FALSE,
                  0);
  InitializeCriticalSection(&inputLock);
}

bool platInputIsConsole() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

bool platInputReady(int ms) {
  if (stdin->_cnt > 0) return true;  // read into the C library's buffer already
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD available = 0;
  switch (GetFileType(in)) {
    case FILE_TYPE_CHAR:
      return WaitForSingleObject(in, static_cast<DWORD>(ms)) != WAIT_TIMEOUT;
    case FILE_TYPE_PIPE:
      if (!PeekNamedPipe(in, nullptr, 0, nullptr, &available, nullptr) || available > 0) return true;
      Sleep(static_cast<DWORD>(ms));
      return false;
    default:
      return true;
  }
}

bool platInputInterrupted() {
  constexpr int kHandlerWaitMs = 100;
  DWORD mode;
  if (!GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)) return false;  // a pipe's end is its end
  for (int waited = 0; !interruptRequested && waited < kHandlerWaitMs; waited += 10) Sleep(10);
  return interruptRequested;
}

void platInputWait(bool waiting) {
  EnterCriticalSection(&inputLock);
  inputWaiting = waiting;
  LeaveCriticalSection(&inputLock);
}

void platInputCancel() {
  EnterCriticalSection(&inputLock);
  if (inputWaiting) CancelSynchronousIo(mainThread);
  LeaveCriticalSection(&inputLock);
}
