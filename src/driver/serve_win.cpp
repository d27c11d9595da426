// The serve mode is made for the notebook kernel, which runs on Linux.
#include <cstdio>

#include "driver/driver.h"

void aServe() {
  fputs("snapc: --serve is not in the Windows build\n", stderr);
  aExit(1);
}
