// Texts far larger than a hand-written case: made here, run by the real binary
// in both code modes, and compared with results worked out in C++.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "run_process.h"

namespace {

// What print shows of a 64-bit value: its low 32 bits as a signed number.
std::string printed(int64_t v) { return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(v))) + "\n"; }

// Runs the text from a file in codemode 0 and in codemode 2.
void expectBothModes(const std::string& text, const std::string& expected) {
  TempDir dir;
  std::ofstream(dir.path + "/big.c") << text;
  for (const char* mode : {"-cmd:codemode 0;", "-cmd:codemode 2;"}) {
    ProcessResult r = runProcess(SNAPC_BINARY, {mode, "big.c"}, "", dir.path, 120);
    EXPECT_EQ(r.out, expected) << mode;
    EXPECT_EQ(r.err, "") << mode;
    EXPECT_EQ(r.exitCode, 0) << mode;
  }
}

// A chain of 4,000 assignments, each to a variable of its own: 24,000 tokens
// in one text, more than 4,000 of them distinct.
TEST(LargeText, TwentyFourThousandTokens) {
  std::string text = "v0 = 7;\n";
  int64_t v = 7;
  for (int k = 1; k < 4000; k++) {
    text += "v" + std::to_string(k) + " = v" + std::to_string(k - 1) + " * 3 + " + std::to_string(k) + ";\n";
    v = (v * 3 + k) & 1048575;
    text += "v" + std::to_string(k) + " = v" + std::to_string(k) + " & 1048575;\n";
  }
  text += "print v3999;\n";
  expectBothModes(text, printed(v));
}

// 6,000 ifs that are all decided at compile time (9,000 compiler labels, and
// the folding of one if opens the next) and 1,200 labels of the text's
// own, each reached by a goto over a statement that would spoil the sum.
TEST(LargeText, ThousandsOfLabels) {
  std::string text = "s = 27; n = 0;\n";
  int64_t s = 27;
  int64_t n = 0;
  for (int k = 0; k < 3000; k++) {
    text += "if (s & 1) { s = s * 3 + 1; } else { s = s / 2; }\n";
    if (s & 1) s = s * 3 + 1;
    else s = s / 2;
    if (s == 1) s = 27 + k;
    text += "if (s == 1) { s = " + std::to_string(27 + k) + "; }\n";
  }
  for (int k = 0; k < 1200; k++) {
    std::string label = "L" + std::to_string(k);
    text += "goto " + label + "; n = n + 1000000; " + label + ": n = n + " + std::to_string(k) + ";\n";
    n += k;
  }
  text += "print s; print n;\n";
  expectBothModes(text, printed(s) + printed(n));
}

// About 2 MiB of native code inside a loop that runs twice, with a
// conditional jump over all of it: both branches span more than 1 MiB.
TEST(LargeText, CodePastOneMebibyte) {
  const int kLines = 24000;
  std::string body;
  for (int k = 0; k < kLines; k++) {
    body += "a = (a * " + std::to_string(k % 13 + 2) + " + b) & 1048575; b = (b + a + " + std::to_string(k) +
            ") & 65535;\n";
  }
  std::string text = "a = 1; b = 2;\nfor (r = 0; r < 2; r++) {\nif (a == 99999999) goto skip;\n" + body +
                     "skip:\n}\nprint a; print b;\n";
  int64_t a = 1;
  int64_t b = 2;
  for (int r = 0; r < 2; r++) {
    for (int k = 0; k < kLines; k++) {
      a = (a * (k % 13 + 2) + b) & 1048575;
      b = (b + a + k) & 65535;
    }
  }
  expectBothModes(text, printed(a) + printed(b));

  TempDir dir;
  std::ofstream(dir.path + "/big.c") << "codedump 1;\n" + text;
  ProcessResult r = runProcess(SNAPC_BINARY, {"big.c"}, "", dir.path, 120);
  size_t at = r.out.rfind("(len=");
  ASSERT_NE(at, std::string::npos);
  EXPECT_GT(std::atol(r.out.c_str() + at + 5), 1 << 20);
}

// The token table is full only at its limit of 1,048,576 entries.
TEST(LargeText, TokenTableEndsAtItsLimitAndARefusedTextLeavesItAsItWas) {
  std::string text;
  for (int k = 0; k < (1 << 20); k++) text += "t" + std::to_string(k) + (k % 100000 == 99999 ? "\n" : " ");
  TempDir dir;
  std::ofstream(dir.path + "/big.c") << text;
  ProcessResult r = runProcess(SNAPC_BINARY, {"big.c"}, "", dir.path, 120);
  EXPECT_EQ(r.out, "too many tokens\n");
  EXPECT_EQ(r.exitCode, 1);

  // At the console a refused text takes the words it entered out again: the
  // line that would fill the table, and lines of 100,000 new words each, more
  // than the table holds in all; new words still come after them.
  std::string input = "print 1;\n";
  for (int k = 0; k < 1100000; k++) input += "v" + std::to_string(k) + " ";
  input += "\n";
  std::string expected = "\n>1\n\n>too many tokens\n\n>";
  for (int line = 0; line < 11; line++) {
    int first = line * 100000;
    for (int k = first; k < first + 100000; k++) input += "u" + std::to_string(k) + " ";
    input += "\n";
    expected += "syntax error :";
    for (int k = first; k < first + 4; k++) expected += " u" + std::to_string(k);
    expected += "\n\n>";
  }
  input += "newname = 1; print newname + 1;\nexit\n";
  expected += "2\n\n>";
  r = runProcess(SNAPC_BINARY, {}, input, dir.path, 120);
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.exitCode, 0);
}

// A console session of 3,000 lines, each with a literal of its own, goes on
// past the size the token table starts with.
TEST(LargeText, ConsoleSessionOfDistinctLiterals) {
  std::string input;
  std::string expected = "\n>";
  for (int k = 0; k < 3000; k++) {
    input += "print " + std::to_string(1000000 + k) + " + 1;\n";
    expected += std::to_string(1000001 + k) + "\n\n>";
  }
  input += "exit\n";
  TempDir dir;
  ProcessResult r = runProcess(SNAPC_BINARY, {}, input, dir.path, 120);
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.exitCode, 0);
}

// Lines of `statements` written perLine times each, until the text has at
// least `bytes` bytes.
std::string repeatedLines(const std::string& statements, int perLine, size_t bytes) {
  std::string line;
  for (int k = 0; k < perLine; k++) line += statements;
  line += "\n";
  std::string text;
  text.reserve(bytes + line.size() * 2);
  while (text.size() < bytes) text += line;
  return text;
}

// Near the size limit of a text, its IC and instruction records pass 1 GiB:
// 60 MB of short statements (15 million of them, all but the last four dead)
// still compile and run.
TEST(LargeText, SixtyMegabytesOfShortStatementsRun) {
  std::string text = repeatedLines("x=1;y=2;z=3;w=4;", 16, 60000000);
  text += "print x + y * 10 + z * 100 + w * 1000;\n";
  TempDir dir;
  std::ofstream(dir.path + "/big.c") << text;
  ProcessResult r = runProcess(SNAPC_BINARY, {"big.c"}, "", dir.path, 120);
  EXPECT_EQ(r.out, "4321\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitCode, 0);
}

// A text whose machine code does not fit in 64 MiB is refused like any other
// text with an error: argument mode ends with status 1, the console goes on.
TEST(LargeText, CodeTooLargeEndsArgumentModeWithStatus1) {
  const std::string statements = "a[b]=c[d];b[c]=d[a];c[d]=a[b];d[a]=b[c];";
  std::string text = repeatedLines(statements, 25, 13000 * (25 * statements.size() + 1));  // 13,000 lines
  TempDir dir;
  std::ofstream(dir.path + "/big.c") << text;
  // The code's length (about 72.8 MB) depends on the variables the session has.
  auto refusedBetween = [](const std::string& out, const std::string& before, const std::string& after) {
    const std::string refused = "code too large : 728";
    EXPECT_EQ(out.substr(0, before.size() + refused.size()), before + refused) << out;
    EXPECT_EQ(out.substr(out.size() - std::min(out.size(), after.size())), after) << out;
  };
  ProcessResult r = runProcess(SNAPC_BINARY, {"-cmd:print 1;", "big.c"}, "", dir.path, 120);
  refusedBetween(r.out, "1\n", " bytes\n");
  EXPECT_EQ(r.exitCode, 1);
  r = runProcess(SNAPC_BINARY, {}, "run big.c\nprint 2;\n", dir.path, 120);
  refusedBetween(r.out, "\n>", " bytes\n\n>2\n\n>");
  EXPECT_EQ(r.exitCode, 0);
}

}  // namespace
