// A compile takes time in proportion to the length of its text, in every
// stage: each shape of ic_shapes.h is compiled at 2,000 and at 20,000 copies,
// and no stage may take more than kGrowth times as long for the text ten
// times as long. Linear work grows about tenfold, or some more once the larger
// text no longer fits the caches; work that grows with the square of the
// length grows a hundredfold. Each time is the least of a few compiles, and
// every stage is allowed a tenth of the whole smaller compile on top of its
// own time there, so that stages too short to matter (and their noise) pass.
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "driver/driver.h"
#include "front/front.h"
#include "ic/ic.h"
#include "interp/interp.h"
#include "platform/platform.h"
#include "x864/x864.h"
#include "ic_shapes.h"
#include "test_process.h"

namespace {

constexpr int kSmall = 2000, kLarge = 20000;
constexpr double kGrowth = 25;
constexpr int kTries = 2;

enum Stage { stageFront, stageOptimizer, stageThreaded, stageX864, kStages };
constexpr const char* kStageNames[kStages] = {"front end", "optimizer", "threaded translation", "x86 passes"};

double cpuNow() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct StageTimes {
  double s[kStages];
};

// One compile of the text through every stage: false when the text does not
// compile. The token table is left as it was found.
bool compileOnce(const std::string& text, StageTimes* t) {
  TokMark mark = tokMark();
  Unit unit{};
  double t0 = cpuNow();
  bool compiled = stmtCompile(text.c_str(), &unit) == 0;
  int64_t len = -1;
  if (compiled) {
    opTableBuild(&unit);
    double t1 = cpuNow();
    icOptimize(&unit);
    double t2 = cpuNow();
    AEs_threaded_compile(&unit);
    double t3 = cpuNow();
    X864Ctx ctx{};
    len = AEs_X864_build(&unit, &ctx);
    AEs_X864_release(&ctx);
    double t4 = cpuNow();
    *t = StageTimes{{t1 - t0, t2 - t1, t3 - t2, t4 - t3}};
  }
  unitRelease(&unit);
  frontRewind(mark, mark.count);
  return compiled && len >= 0;
}

// The least time of each stage over kTries compiles.
bool stageTimes(const std::string& text, StageTimes* best) {
  for (int k = 0; k < kTries; k++) {
    StageTimes t;
    if (!compileOnce(text, &t)) return false;
    for (int s = 0; s < kStages; s++) best->s[s] = k == 0 ? t.s[s] : std::min(best->s[s], t.s[s]);
  }
  return true;
}

struct CompileGrowthTest : ::testing::Test {
  static void SetUpTestSuite() {
    testStartProcess();
    if (!execBuf) execBuf = platExecAlloc(kExecBufSize);
  }
  void SetUp() override {
    codemode = 2;
    codedump = 0;
    optmode = 0;
  }
};

TEST_F(CompileGrowthTest, EveryStageGrowsInProportionToTheText) {
  ASSERT_NE(execBuf, nullptr);
  for (const IcShape& shape : kIcShapes) {
    StageTimes small, large;
    if (!stageTimes(shapeText(shape, kSmall), &small) || !stageTimes(shapeText(shape, kLarge), &large)) {
      ADD_FAILURE() << shape.name << " does not compile";
      continue;
    }
    double whole = 0;
    for (double t : small.s) whole += t;
    for (int s = 0; s < kStages; s++) {
      double bound = kGrowth * (small.s[s] + whole / 10);
      EXPECT_LE(large.s[s], bound) << shape.name << ", " << kStageNames[s] << ": " << small.s[s] * 1e3 << " ms at "
                                   << kSmall << " copies, " << large.s[s] * 1e3 << " ms at " << kLarge;
    }
  }
}

}  // namespace
