// The console on Windows: binary standard streams and Ctrl-C.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "base/base.h"
#include "platform/platform.h"

// Ctrl-C and Ctrl-Break ask the running program to stop, as SIGINT does on
// Linux; closing the console and logging off keep the default, which ends the process.
static BOOL WINAPI onConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  interruptRequested = 1;
  return TRUE;
}

void platConsoleSetup() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode;
  if (GetConsoleMode(in, &mode)) {
    // Cooked input: the console edits the line and keeps its history; text
    // mode drops the carriage return that ends each typed line.
    SetConsoleMode(in, mode | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
  } else {
    _setmode(_fileno(stdin), _O_BINARY);  // a pipe or a file is read byte for byte, as on Linux
  }
  SetConsoleCtrlHandler(onConsoleControl, TRUE);
}
