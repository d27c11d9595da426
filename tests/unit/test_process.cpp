/*
 * Start-up work runs behind a static flag, so repeated suite set-ups cost nothing; copies are not
 * freed here.
 */
#include "test_process.h"

#include <gtest/gtest.h>

#include <cstring>

#include "front/front.h"
#include "mem/mem.h"
#include "runtime/runtime.h"

void testStartProcess() {
  static bool ready;
  if (ready) return;
  ready = true;
  AMallocFast0_setup();
  // A token table that already has entries is kept.
  if (tokCount == 0) tokBootstrap();
}

int64_t testProgCopy(const void* p, size_t n) {
  void* copy = aProgConstAlloc(static_cast<int64_t>(n));
  memcpy(copy, p, n);
  return reinterpret_cast<int64_t>(copy);
}
