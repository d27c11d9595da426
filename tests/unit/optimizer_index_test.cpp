// The lookup structures beside the compiler's tables give the answers of the
// plain searches: the liveness index of the dead-result pass leaves the same
// IC as the forward scans, and the token index follows a table that a caller
// cut back.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "driver/driver.h"
#include "front/front.h"
#include "test_process.h"
#include "ic/ic.h"
#include "ic/optimize.h"

namespace {

struct IndexTest : ::testing::Test {
  static void SetUpTestSuite() { testStartProcess(); }
  void TearDown() override {
    icDeadIndexMinRecords = savedMin;
    icDeadIndexMinStretch = savedStretch;
  }
  int64_t savedMin = icDeadIndexMinRecords;
  int64_t savedStretch = icDeadIndexMinStretch;
};

// The optimized IC and operand count of a text, with the index always or never.
std::string optimizedIc(const char* text, bool indexed) {
  icDeadIndexMinRecords = indexed ? 0 : INT64_MAX;
  icDeadIndexMinStretch = 0;
  EXPECT_EQ(AEs_compileToIc(text), 0) << text;
  std::string ic;
  for (IcRecord* r = icFirst(); r < icEnd(); r++) {
    for (int64_t w : {r->op, r->opnd1, r->opnd2, r->opnd3, r->opnd4}) ic += std::to_string(w) + " ";
    ic += "\n";
  }
  return ic + "operands " + std::to_string(opCount());
}

// Coalescing into calls and arithmetic, results dead at Ret or overwritten,
// values read after a jump, Voids of reused temporaries, long straight lines.
constexpr const char* kTexts[] = {
    "x = inputInt(); unroll(300) for (i = 0; i < 300; i++) { y = x * i; x = y + 1; } print x;",
    "x = 1; unroll(400) for (i = 0; i < 400; i++) { y = x * i; x = y + 1; } print x;",
    "int a[10]; s = inputInt(); unroll(100) for (i = 0; i < 100; i++) { a[i % 10] = s * 3; s = a[i % 10] + s; }"
    " print s;",
    "s = inputInt(); for (i = 0; i < 9; i++) { t = inputInt(); if (t > s) { s = t * 2; } else { u = t - 1; } }"
    " print s; print u;",
    "L: x = inputInt(); y = mul64shr(x, x, 3); z = y; if (z < 10) goto L; printf(\"%d %d\\n\", z, y);",
    "x = inputInt(); t = a + b; x = t; print x;",
    "unroll(50) for (i = 0; i < 50; i++) { a = inputInt(); b = a + i; c = b; printf(\"%d\\n\", c); d = c; }",
};

TEST_F(IndexTest, LivenessIndexLeavesTheIcOfThePlainScans) {
  for (const char* text : kTexts) {
    std::string plain = optimizedIc(text, false);
    std::string indexed = optimizedIc(text, true);
    EXPECT_EQ(indexed, plain) << text;
  }
}

TEST_F(IndexTest, TokenIndexFollowsATableCutBack) {
  int savedCount = tokCount;
  TokenCode first = tokIntern("probeTokA", 9);
  tokCount = savedCount;
  EXPECT_EQ(tokIntern("probeTokB", 9), first);  // the freed code is given again
  EXPECT_EQ(tokIntern("probeTokA", 9), first + 1);
  EXPECT_EQ(tokIntern("probeTokB", 9), first);
  EXPECT_STREQ(tokText[first], "probeTokB");
  tokCount = savedCount;
}

}  // namespace
