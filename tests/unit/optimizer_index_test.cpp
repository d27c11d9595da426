// The lookup structures beside the compiler's tables give the answers of the
// plain searches: the liveness index of the dead-result pass, made in blocks
// that held other data, leaves the same IC as the forward scans, a dead-result
// pass that resumes from the last one leaves the IC of a full pass, the name
// counts the optimizer keeps up to date are those a walk of the IC finds, and
// the token index follows a table that a caller cut back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "front/front.h"
#include "test_process.h"
#include "ic/ic.h"
#include "ic/optimize.h"
#include "mem/mem.h"

namespace {

struct IndexTest : ::testing::Test {
  static void SetUpTestSuite() { testStartProcess(); }
  void TearDown() override { unitRelease(&unit); }
  Unit unit{};
};

enum IndexUse { never, fromTheStart, afterTheFirstScans };

// Gives back blocks of the smaller classes with each 32-bit word holding its
// own index, as if every record had been a stop of an earlier index: the next
// index takes one of them, and what it does not set reads as a stop.
void leaveStaleIndexBlocks() {
  constexpr int kBlocksPerClass = 4;
  for (int c = 0; c < kClassCount && aMallocClassSize[c] <= (int64_t{1} << 18); c++) {
    void* blocks[kBlocksPerClass];
    for (void*& b : blocks) {
      b = aMallocOfClass(c);
      int32_t* w = static_cast<int32_t*>(b);
      for (int64_t i = 0; i < aMallocClassSize[c] / 4; i++) w[i] = static_cast<int32_t>(i);
    }
    for (void* b : blocks) aFree(b, aMallocClassSize[c]);
  }
}

// The optimized IC and operand count of a text, with the index never, from the
// start of the pass, or made in the middle of it once the scans have looked at
// a few records; an index starts from stale blocks. mayResume is the tuning's.
std::string optimizedIc(const char* text, IndexUse use, bool mayResume = true) {
  leaveStaleIndexBlocks();
  IcTuning tuning{use == never ? INT64_MAX : 0, use == fromTheStart ? 0 : int64_t{1} << 40, 0, mayResume};
  Unit unit{};
  EXPECT_EQ(stmtCompile(text, &unit), 0) << text;
  opTableBuild(&unit);
  icOptimize(&unit, tuning);
  std::string ic;
  for (IcRecord* r = icFirst(&unit); r < icEnd(&unit); r++) {
    for (int64_t w : {r->op, r->opnd1, r->opnd2, r->opnd3, r->opnd4}) ic += std::to_string(w) + " ";
    ic += "\n";
  }
  ic += "operands " + std::to_string(opCount(&unit));
  unitRelease(&unit);
  return ic;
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
    std::string plain = optimizedIc(text, never);
    EXPECT_EQ(optimizedIc(text, fromTheStart), plain) << text;
    EXPECT_EQ(optimizedIc(text, afterTheFirstScans), plain) << text;
  }
}

// Cycles after the first whose other passes only drop labels: a dropped label
// lets a writer before it coalesce or die, a coalesced copy coalesces again,
// results read after labels and jumps, and the long texts above.
constexpr const char* kResumeTexts[] = {
    "a = inputInt(); t = a * 3; if (a > 1) { } x = t; print x;",
    "a = inputInt(); x = a + 1; if (a > 5) goto M; M: y = x; z = y; print z;",
    "a = inputInt(); if (a > 1) { goto L; } L: x = a * 3; if (a > 2) { } y = x; print y;",
    "a = inputInt(); x = a + 1; goto M; M: y = x; print y; y = 2; if (a < 0) { } print y;",
    "a = inputInt(); b = mul64shr(a, a, 2); if (a > 1) { } c = b; d = c; if (d > 3) { } print d;",
    "s = inputInt(); for (i = 0; i < 3; i++) { t = s * i; if (t > 9) { } u = t; s = u + 1; } print s;",
};

// kTexts, then the texts of more.
template <size_t N>
std::vector<const char*> textsAnd(const char* const (&more)[N]) {
  std::vector<const char*> texts(std::begin(kTexts), std::end(kTexts));
  texts.insert(texts.end(), std::begin(more), std::end(more));
  return texts;
}

TEST_F(IndexTest, ResumedDeadResultPassLeavesTheIcOfAFullOne) {
  for (const char* text : textsAnd(kResumeTexts)) {
    for (IndexUse use : {never, fromTheStart}) {
      std::string full = optimizedIc(text, use, false);
      EXPECT_EQ(optimizedIc(text, use), full) << text;
    }
  }
}

// The names of every code, counted by a walk of the IC.
std::vector<int32_t> namesByWalk(const Unit* unit) {
  std::vector<int32_t> names(static_cast<size_t>(opCount(unit)), 0);
  auto name = [&](int64_t code) {
    if (code > 0 && code < opCount(unit)) names[static_cast<size_t>(code)]++;
  };
  for (IcRecord* p = icFirst(unit); p < icEnd(unit); p = icStep(p)) {
    if (p->op != icNopFamily) {
      for (int64_t code : {p->opnd1, p->opnd2, p->opnd3, p->opnd4}) name(code);
    } else if (isJump(p)) {
      name(p->opnd3);
    } else if (isCall(p)) {
      name(p->opnd3);
      name(p->opnd4);
      for (int64_t j = 0; j < icCallArgCount(p); j++) name(icCallArgs(p)[j]);
    }
  }
  return names;
}

std::vector<int32_t> namesKept(const IcOpt* o) {
  int64_t codes = opCount(o->unit);
  std::vector<int32_t> names(static_cast<size_t>(codes), 0);
  int64_t kept = o->names.len / static_cast<int64_t>(sizeof(int32_t));
  memcpy(names.data(), o->names.data, static_cast<size_t>(kept < codes ? kept : codes) * sizeof(int32_t));
  return names;
}

// Folded calls and comparisons, covered code, dead labels, jumps to the next
// label, threaded jumps, coalesced and removed results.
constexpr const char* kNamingTexts[] = {
    "x = 2; if (x > 1) { y = mul64shr(x, 3, 1); } else { y = 5; } print y; goto L; print 9; L: print x;",
    "s = inputInt(); for (i = 0; i < 4; i++) { if (s > i) { goto M; } s = s + 1; M: t = s * 2; } print t;",
    "a = inputInt(); if (a == 0) { if (a < 0) { b = 1; } } else { b = a - a; } c = b; printf(\"%d\\n\", c);",
};

TEST_F(IndexTest, KeptNameCountsAreThoseOfAWalkAfterEveryPass) {
  for (const char* text : textsAnd(kNamingTexts)) {
    unitRelease(&unit);
    unit = Unit{};
    ASSERT_GE(stmtCompile(text, &unit), 0) << text;
    opTableBuild(&unit);
    IcOpt opt;
    IcOpt* o = &opt;
    icOptBegin(o, &unit, kIcTuning);
    codeFactsBuild(o);
    icFuseCompares(o);
    EXPECT_EQ(namesKept(o), namesByWalk(&unit)) << "fusion: " << text;
    for (int cycle = 0; cycle < 3; cycle++) {
      icFoldPass(o);
      EXPECT_EQ(namesKept(o), namesByWalk(&unit)) << "folding: " << text;
      lblTableBuild(o);
      icThreadJumps(o);
      EXPECT_EQ(namesKept(o), namesByWalk(&unit)) << "threading: " << text;
      icCountLabelUses(o);
      icDropDeadLabels(o);
      icSkipUnreachable(o);
      EXPECT_EQ(namesKept(o), namesByWalk(&unit)) << "unreachable code: " << text;
      icDropJumpToNext(o);
      EXPECT_EQ(namesKept(o), namesByWalk(&unit)) << "jumps to the next label: " << text;
      icDropDeadResults(o);
      EXPECT_EQ(namesKept(o), namesByWalk(&unit)) << "dead results: " << text;
      lblTableFree(o);
    }
    icOptEnd(o);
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
