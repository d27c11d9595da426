#include "test_process.h"

#include <gtest/gtest.h>

#include "front/front.h"
#include "mem/mem.h"

void testStartProcess() {
  static bool ready;
  if (ready) return;
  ready = true;
  AMallocFast0_setup();
  if (tokCount == 0) tokBootstrap();
}
