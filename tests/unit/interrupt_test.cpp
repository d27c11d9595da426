// Ctrl-C during a run, in process: a second thread sends SIGINT to the
// running thread until the text's run has returned.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "driver/driver.h"
#include "driver/run.h"
#include "front/front.h"
#include "ic/ic.h"
#include "platform/platform.h"
#include "test_process.h"

namespace {

struct InterruptTest : ::testing::Test {
  void SetUp() override {
    testStartProcess();
    if (!execBuf) execBuf = platExecAlloc(kExecBufSize);
    ASSERT_NE(execBuf, nullptr);
    aInterruptInstall();
    codedump = 0;
  }
  void TearDown() override {
    keepVars = 0;
    codemode = 2;
    optmode = 0;
    memset(regVarSlot, 0, sizeof regVarSlot);
  }
  static int64_t& cell(const char* name) { return tokValue[tokIntern(name, static_cast<int>(strlen(name)))]; }
};

// Runs text, interrupting it every 100 ms; returns what it wrote on stderr.
std::string runInterrupted(const char* text) {
  std::atomic<bool> done{false};
  pthread_t runner = pthread_self();
  std::thread sender([&] {
    while (!done) {
      usleep(100000);
      if (!done) pthread_kill(runner, SIGINT);
    }
  });
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  AEs_run_compile(text);
  done = true;
  sender.join();
  testing::internal::GetCapturedStdout();
  return testing::internal::GetCapturedStderr();
}

// With keeping on, what an interrupted loop computed is in the value cells,
// and the next text runs from there: in the interpreter, in native code (both
// conventions) that
// is stopped in the buffer, inside a built-in (the return into the buffer
// faults), with a register variable and with constants loaded by PUSH/POP.
TEST_F(InterruptTest, KeptVariablesSurviveAnInterruptedLoop) {
  const char* loops[] = {
      "x = 0; L: x = x + 1; goto L;",
      "x = 0; for (;;) { x = x + 1; printf(\"%s\", \"\"); }",
      // Three times: only now and then does the signal land between the PUSH and the POP.
      "optmode 1; regVar(0, x); x = 0; L: y = 5; x = x + 1; goto L;",
      "optmode 1; regVar(0, x); x = 0; L: y = 5; x = x + 1; goto L;",
      "optmode 1; regVar(0, x); x = 0; L: y = 5; x = x + 1; goto L;",
  };
  for (int mode : {0, 2, 3}) {
    for (const char* loop : loops) {
      SCOPED_TRACE(std::string(loop) + " in codemode " + std::to_string(mode));
      keepVars = 1;
      codemode = mode;
      memset(regVarSlot, 0, sizeof regVarSlot);
      cell("x") = -5;  // the loop's first store makes it 0; only its own stores make it more
      // The statement it stopped in is noted: one of the loop's.
      std::string told = runInterrupted(loop);
      EXPECT_EQ(told.rfind("interrupted\n<text>:1:", 0), 0u) << told;
      int64_t reached = cell("x");
      EXPECT_GT(reached, 0);
      EXPECT_FALSE(programInterrupted && interruptRequested) << "the request is taken once";
      testing::internal::CaptureStdout();
      AEs_run_compile("x = x + 1;");
      testing::internal::GetCapturedStdout();
      EXPECT_FALSE(programInterrupted);
      EXPECT_EQ(cell("x"), reached + 1) << "the next text runs normally and sees the value";
    }
  }
}

// With keeping off native code has no stores back: an endless loop has no
// epilogue at all, and the interrupt leaves its frame the way an epilogue
// would (the callee-saved registers of this test process come back intact).
TEST_F(InterruptTest, NativeLoopWithoutEpilogueLeavesItsFrame) {
  codemode = 2;
  cell("x") = 77;
  std::string told = runInterrupted("regVar(0, x); x = 0; L: x = x + 1; goto L;");
  EXPECT_EQ(told.rfind("interrupted\n<text>:1:", 0), 0u) << told;
  EXPECT_TRUE(programInterrupted);
  EXPECT_EQ(cell("x"), 77);
  testing::internal::CaptureStdout();
  AEs_run_compile("print 6 * 7;");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "42\n");
}

}  // namespace
