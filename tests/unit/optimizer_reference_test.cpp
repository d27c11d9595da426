// The compiler's IC optimizer against the plain one of optimizer_reference.cpp:
// both must leave the same records, word for word, the same operand table and
// the same count of changes, on the corpus, on generated programs and on the
// shapes below.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/base.h"
#include "driver/driver.h"
#include "front/front.h"
#include "ic/ic.h"
#include "ic/optimize.h"
#include "ic_shapes.h"
#include "optimizer_reference.h"
#include "test_process.h"

namespace {

std::string dirOf(const std::string& path) { return path.substr(0, path.rfind('/')); }
std::string rootDir() { return dirOf(dirOf(dirOf(__FILE__))); }

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::vector<std::string> filesIn(const std::string& dir, const std::string& suffix) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
        names.push_back(dir + "/" + n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// One record as the IC dump shows it, all five words in full.
std::string recordText(const IcRecord& r) {
  char line[160];
  snprintf(line, sizeof line, "%lld %lld %lld %lld %lld", static_cast<long long>(r.op), static_cast<long long>(r.opnd1),
           static_cast<long long>(r.opnd2), static_cast<long long>(r.opnd3), static_cast<long long>(r.opnd4));
  return line;
}

// When the compiler's optimizer makes its index: when it chooses, before the
// first cycle, after one plain cycle, or never.
constexpr int kIndexModes[] = {-1, 1, 2, kOptMaxCycles + 1};

// "" when the compiler's optimizer leaves what the plain one leaves for the
// text, else the first difference. A text that does not compile is skipped.
// The token table is left as it was found, so that the names of many
// programs do not pile up for the tests after.
std::string differenceFor(const std::string& text, bool kept, int indexFrom) {
  int savedKeep = keepVars;
  keepVars = kept ? 1 : 0;
  TokMark mark = tokMark();
  Unit unit{};
  std::string diff;
  if (stmtCompile(text.c_str(), &unit) == 0) {
    opTableBuild(&unit);
    ReferenceResult ref =
        referenceOptimize(icFirst(&unit), icCount(&unit), opEntry(&unit, 0), opCount(&unit), kept);
    int savedDump = codedump;
    codedump = 0;
    int64_t count = icOptimize(&unit, IcTuning{indexFrom});
    codedump = savedDump;
    int64_t records = icCount(&unit);
    if (count != ref.count) {
      diff = "count " + std::to_string(count) + ", expected " + std::to_string(ref.count);
    } else if (records != static_cast<int64_t>(ref.ic.size())) {
      diff = "records " + std::to_string(records);
    } else if (opCount(&unit) != static_cast<int64_t>(ref.ops.size())) {
      diff = "operands " + std::to_string(opCount(&unit)) + ", expected " + std::to_string(ref.ops.size());
    }
    for (int64_t i = 0; diff.empty() && i < records; i++) {
      std::string got = recordText(icFirst(&unit)[i]);
      std::string want = recordText(ref.ic[static_cast<size_t>(i)]);
      if (got != want) diff = "record " + std::to_string(i) + ": " + got + ", expected " + want;
    }
    for (int64_t c = 0; diff.empty() && c < opCount(&unit); c++) {
      const Operand& a = *opEntry(&unit, c);
      const Operand& b = ref.ops[static_cast<size_t>(c)];
      if (a.kind != b.kind || a.aux != b.aux || a.value != b.value) diff = "operand " + std::to_string(c);
    }
    if (!diff.empty()) diff += " (" + std::to_string(ref.cycles) + " cycles, index from " + std::to_string(indexFrom) + ")";
  }
  unitRelease(&unit);
  frontRewind(mark, mark.count);
  keepVars = savedKeep;
  return diff;
}

struct ReferenceTest : ::testing::Test {
  static void SetUpTestSuite() { testStartProcess(); }
};

TEST_F(ReferenceTest, CorpusLeavesTheIcOfThePlainPasses) {
  std::vector<std::string> files;
  for (const char* dir : {"/tests/programs", "/bench", "/examples"}) {
    std::vector<std::string> more = filesIn(rootDir() + dir, ".c");
    files.insert(files.end(), more.begin(), more.end());
  }
  ASSERT_GT(files.size(), 40u);
  for (const std::string& f : files) {
    std::string text = readFile(f);
    for (bool kept : {false, true}) {
      for (int mode : kIndexModes) EXPECT_EQ(differenceFor(text, kept, mode), "") << f << (kept ? " (kept)" : "");
    }
  }
}

// Well-formed programs of tools/fuzz.py: a sample here; SNAPC_REFERENCE_PROGRAMS
// asks for another number (and SNAPC_REFERENCE_SEED for another seed).
TEST_F(ReferenceTest, GeneratedProgramsLeaveTheIcOfThePlainPasses) {
  const char* count = getenv("SNAPC_REFERENCE_PROGRAMS");
  const char* seed = getenv("SNAPC_REFERENCE_SEED");
  int programs = count ? atoi(count) : 300;
  char folder[] = "/tmp/snapc_reference_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string cmd = "python3 " + rootDir() + "/tools/fuzz.py --seed " + std::string(seed ? seed : "23") +
                    " --count " + std::to_string(programs) + " --emit " + folder;
  ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  int compared = 0;
  for (const std::string& f : filesIn(folder, ".c")) {
    std::string text = readFile(f);
    for (bool kept : {false, true}) {
      for (int mode : kIndexModes)
        EXPECT_EQ(differenceFor(text, kept, mode), "") << f << (kept ? " (kept)" : "") << "\n" << text;
    }
    compared++;
    remove(f.c_str());
  }
  rmdir(folder);
  EXPECT_EQ(compared, programs);
}

// Repeated shapes need one cycle per copy or more; the passes over the index
// see only what changed, and must still leave what the plain passes leave.
TEST_F(ReferenceTest, RepeatedShapesLeaveTheIcOfThePlainPasses) {
  for (const IcShape& shape : kIcShapes) {
    std::string text = shapeText(shape, 40 * shape.fewer);
    for (bool kept : {false, true}) {
      for (int mode : kIndexModes) EXPECT_EQ(differenceFor(text, kept, mode), "") << shape.name << (kept ? " (kept)" : "");
    }
  }
}

}  // namespace
