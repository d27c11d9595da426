// Console, time, random, trigonometry and array built-ins, called directly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <csetjmp>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/platform.h"
#include "runtime/runtime.h"
#include "test_process.h"

namespace {

// The setup runs once, before the first test of the suite, and not before each one. Global state a
// test changes is therefore still changed when the next test starts, which is why tests here save
// and put back what they alter.
struct BuiltinsTest : ::testing::Test {
  static void SetUpTestSuite() { AMallocFast0_setup(); }
};

// Captures cannot be nested: googletest allows one stdout capture at a time, so body must not call
// captured itself.
std::string captured(const std::function<void()>& body) {
  testing::internal::CaptureStdout();
  body();
  return testing::internal::GetCapturedStdout();
}

// The length includes the terminating zero, so the copy is a complete C string, passed as the
// integer address a program would hold.
int64_t addr(const char* s) { return testProgCopy(s, strlen(s) + 1); }

TEST_F(BuiltinsTest, PrintShowsLow32BitsSigned) {
  EXPECT_EQ(captured([] {
              for (int64_t v : {int64_t{4294967296}, int64_t{2147483648}, int64_t{-1}, int64_t{0x7FFFFFFF}, int64_t{-4294967297}})
                _sub_print(v);
            }),
            "0\n-2147483648\n-1\n2147483647\n-1\n");
}

TEST_F(BuiltinsTest, PrintfHandsEachConversionItsType) {
  const char* hello = "hello";
  // Arguments are 64-bit words, and the conversion's length decides how much of one counts: %d of
  // 0x100000005 keeps the low 32 bits, 5, and %hd of 70000 gives 70000 - 65536 = 4464. Conversions
  // that are not supported come out unchanged.
  struct { const char* format; std::vector<int64_t> args; const char* expected; } cases[] = {
      {"plain text\n", {}, "plain text\n"},
      {"%d|%i", {0x100000005, 2147483648}, "5|-2147483648"},
      {"%ld %lld %li", {int64_t{1} << 40, -1, INT64_MIN}, "1099511627776 -1 -9223372036854775808"},
      {"%u %x %X %o", {-1, 0x1234567890, 255, 8}, "4294967295 34567890 FF 10"},
      {"%lx %llu", {-1, -1}, "ffffffffffffffff 18446744073709551615"},
      {"%hd %hhu", {70000, 257}, "4464 1"},
      {"[%5d|%-5d|%05d|%+d]", {42, 42, 42, 5}, "[   42|42   |00042|+5]"},
      {"[% d|%#x|%#o]", {7, 255, 8}, "[ 7|0xff|010]"},
      {"[%*d|%-*d]", {6, 42, 4, 7}, "[    42|7   ]"},
      {"[%.*d|%*.*d]", {4, 7, 5, 3}, "[0007|  000]"},
      {"%c%c%c", {'h', 'i', 0x100 + '!'}, "hi!"},
      {"<%s> <%.3s> <%8s>", {addr(hello), addr(hello), addr(hello)}, "<hello> <hel> <   hello>"},
      {"%s|%3.1s", {0, 0}, "(null)|  ("},
      {"100%% %5%", {}, "100% %"},
      {"%d %d %d %d %d %s", {1, 2, 3, 4}, "1 2 3 4 0 (null)"},
      {"%q %f %n %5.2e %", {1, 2, 3}, "%q %f %n %5.2e %"},
      {"%1$d", {9}, "%1$d"},
  };
  for (auto& c : cases) {
    // Slots without an argument stay 0. A case may give at most four, since the copy loop does not
    // check the bound.
    int64_t a[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < c.args.size(); i++) a[i] = c.args[i];
    int64_t returned = 0;
    std::string out = captured([&] { returned = _sub_printf(addr(c.format), a[0], a[1], a[2], a[3]); });
    EXPECT_EQ(out, c.expected) << c.format;
    // The return value counts the characters written, not the length of the format.
    EXPECT_EQ(returned, static_cast<int64_t>(strlen(c.expected))) << c.format;
  }
}

TEST_F(BuiltinsTest, PrintsAppendsLineFeed) {
  EXPECT_EQ(captured([] { _sub_prints(addr("a \"b\"")); _sub_prints(addr("")); }), "a \"b\"\n\n");
}

TEST_F(BuiltinsTest, TimeShowsSecondsSinceRunStartAndSettings) {
  int32_t savedMode = codemode, savedOpt = optmode;
  codemode = 0;
  optmode = 1;
  // Moving the start 1500 ms into the past gives a known least elapsed time without sleeping.
  runStartTicks = aClockMs() - 1500;
  std::string out = captured([] { _sub_time(); });
  codemode = savedMode;
  optmode = savedOpt;
  // The length is 6 for the label, 5 for a number such as 1.500, and 30 for the rest with its line
  // feed. ASSERT ends the test here on a mismatch, before substr and stod could throw on short
  // text.
  ASSERT_EQ(out.size(), 41u) << out;
  EXPECT_EQ(out.substr(0, 6), "time: ") << out;
  // A loaded machine may take a while between the start set above and the call.
  double seconds = std::stod(out.substr(6, 5));
  EXPECT_TRUE(seconds >= 1.5 && seconds < 3.0) << out;
  EXPECT_TRUE(isdigit(out[6]) && out[7] == '.' && isdigit(out[8]) && isdigit(out[9]) && isdigit(out[10])) << out;
  EXPECT_EQ(out.substr(11), "[sec] (codemode=0, optmode=1)\n") << out;
}

TEST_F(BuiltinsTest, XorShiftSequenceIsUnsignedAndNeverZero) {
  uint32_t saved = xorShiftState;
  xorShiftState = 2463534242u;
  EXPECT_EQ(_sub_XorShift(), 723471715);
  // The same recurrence written out on 32-bit values.
  uint32_t x = 723471715u;
  for (int i = 0; i < 100000; i++) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    int64_t r = _sub_XorShift();
    // x is widened from unsigned 32 bits, so a state of 2^31 or more must come back positive; a
    // sign-extended result would fail here.
    ASSERT_EQ(r, int64_t{x}) << i;
    ASSERT_GT(r, 0) << i;
  }
  xorShiftState = saved;
}

TEST_F(BuiltinsTest, FixedPointSineAndCosine) {
  // A full turn is 65536. An eighth turn gives 0.70710 * 65536 = 46340.95, expected as 46340, so
  // results are truncated and not rounded. Angle 1 shows the same: 6.28 becomes 6, and a cosine
  // just under 65536 becomes 65535.
  struct { int64_t angle, sine, cosine; } cases[] = {
      {0, 0, 65536},       {8192, 46340, 46340}, {16384, 65536, 0},  {32768, 0, -65536},
      {-16384, -65536, 0}, {49152, -65536, 0},   {65536, 0, 65536},  {1, 6, 65535},
  };
  for (auto c : cases) {
    EXPECT_EQ(_sub_f16Sin(c.angle), c.sine) << c.angle;
    EXPECT_EQ(_sub_f16Cos(c.angle), c.cosine) << c.angle;
  }
}

TEST_F(BuiltinsTest, ArraysAreZeroedAndInitCopiesAtMostTheirSize) {
  // Initialiser tables: a count word, then the values (the word before that is unused).
  const int64_t longArray[] = {0, 5, 1, 2, 3, 4, 5};
  const int64_t shortArray[] = {0, 2, 7, 8};
  const int64_t* longList = reinterpret_cast<const int64_t*>(testProgCopy(longArray, sizeof longArray));
  const int64_t* shortList = reinterpret_cast<const int64_t*>(testProgCopy(shortArray, sizeof shortArray));
  // The order matters: small is followed by large and so cannot grow, which leaves room for only
  // two of the five values.
  int64_t* small = reinterpret_cast<int64_t*>(_sub_aryNew(2));
  int64_t* large = reinterpret_cast<int64_t*>(_sub_aryNew(4));
  for (int i = 0; i < 4; i++) EXPECT_EQ(large[i], 0);
  EXPECT_EQ(_sub_aryInit(reinterpret_cast<int64_t>(small), reinterpret_cast<int64_t>(longList + 2)),
            reinterpret_cast<int64_t>(small));
  _sub_aryInit(reinterpret_cast<int64_t>(large), reinterpret_cast<int64_t>(shortList + 2));
  EXPECT_EQ(small[0], 1);
  EXPECT_EQ(small[1], 2);
  // The table holds two values, so the other two elements keep the zeros they were created with.
  EXPECT_EQ((std::vector<int64_t>(large, large + 4)), (std::vector<int64_t>{7, 8, 0, 0}));
  // The last array made grows to the table's length.
  int64_t* last = reinterpret_cast<int64_t*>(_sub_aryNew(1));
  _sub_aryInit(reinterpret_cast<int64_t>(last), reinterpret_cast<int64_t>(shortList + 2));
  // The word before the first element is the array's length, raised here from 1 to 2.
  EXPECT_EQ((std::vector<int64_t>(last - 1, last + 2)), (std::vector<int64_t>{2, 7, 8}));
  // After the two elements comes the next array's own length word, so its elements start at last +
  // 3.
  EXPECT_EQ(reinterpret_cast<int64_t*>(_sub_aryNew(1)), last + 3);
}

// True when body ends by a run-time error (its message on stderr is dropped).
bool endsByRunError(const std::function<void()>& body) {
  testing::internal::CaptureStderr();
  // sigsetjmp returns 0 at first, so body runs; a run-time error jumps back here with a nonzero
  // value, and body is skipped the second time. The jump runs no destructors, so body must not
  // hold objects that need one.
  bool ended = sigsetjmp(aRunJump, 1) != 0;
  if (!ended) body();
  testing::internal::GetCapturedStderr();
  return ended;
}

TEST_F(BuiltinsTest, ProgramMemoryEndsAtTheLastArrayAndRewindsForReuse) {
  int64_t* a = reinterpret_cast<int64_t*>(_sub_aryNew(1));
  int64_t at = reinterpret_cast<int64_t>(a);
  a[0] = 0x6161616161616161;  // eight letters and no terminator: the text runs off the used arena
  // The 16 bytes are the length word and the single element. One byte more, as in the next check,
  // is past the used memory.
  EXPECT_TRUE(aProgReadable(at - 8, 16));
  EXPECT_FALSE(aProgReadable(at, 9));
  EXPECT_FALSE(aProgReadable(at + 8, 1));
  EXPECT_FALSE(aProgReadable(0, 1));
  EXPECT_TRUE(endsByRunError([&] { aProgString(at, "prints"); }));
  EXPECT_TRUE(endsByRunError([] { aProgString(4096, "prints"); }));
  // The upper bytes are now zero and end the text: three letters in memory, two when read from at
  // + 1.
  a[0] = 0x616161;
  EXPECT_STREQ(aProgString(at + 1, "prints"), "aa");

  int64_t mark = aArenaMark();
  int64_t* b = reinterpret_cast<int64_t*>(_sub_aryNew(4));
  b[3] = 5;
  aArenaRewind(mark);
  EXPECT_FALSE(aProgReadable(reinterpret_cast<int64_t>(b), 8));
  // The same size after the rewind gives the same address. The 5 stored in b[3] would show through
  // if the memory were not cleared again.
  int64_t* c = reinterpret_cast<int64_t*>(_sub_aryNew(4));
  EXPECT_EQ(c, b);
  EXPECT_EQ(c[3], 0) << "a reused array starts zeroed";
}

// Calls the System V entry of a token code with exactly these arguments.
template <typename... Args>
int64_t callSysV(int token, Args... args) {
  // Token codes start at 46, so code 48 is entry 2. The function type is built from the deduced
  // argument types, so callers must pass int64_t values; a plain int would be passed as 32 bits.
  return reinterpret_cast<int64_t (*)(Args...)>(aSubTableSysV[token - 46])(args...);
}

TEST_F(BuiltinsTest, SystemVEntriesPassEveryArgumentOnInOrder) {
  using I = int64_t;
  // Each argument lands in its own byte of the result, so a swapped or lost argument changes the
  // number.
  EXPECT_EQ(callSysV(48, I{1}, I{2}, I{3}), 0x010203);
  EXPECT_EQ(callSysV(51, I{8192}), 46340);
  EXPECT_EQ(callSysV(52, I{0}), 65536);
  EXPECT_EQ(captured([] {
              callSysV(65, addr("%d %d %s %x|"), I{1}, I{-2}, addr("s"), I{255});
              callSysV(46, I{4294967297});
              callSysV(54, addr("line"));
            }),
            "1 -2 s ff|1\nline\n");
  I* a = reinterpret_cast<I*>(callSysV(63, I{3}));
  static const I tableWords[] = {2, 8, 9};  // the count, then the elements
  I table = testProgCopy(tableWords, sizeof tableWords);
  // The address passed is that of the first element, 8 bytes in, just after the count.
  EXPECT_EQ(callSysV(64, reinterpret_cast<I>(a), table + 8), reinterpret_cast<I>(a));
  EXPECT_EQ(std::vector<I>(a, a + 3), (std::vector<I>{8, 9, 0}));
  // The two tables must hold different entries for each code, while aSubMsEntry leads from either
  // one to the entry in aSubTable, leaving that one unchanged.
  for (int i = 0; i < kBuiltinCount; i++) {
    EXPECT_NE(aSubTableSysV[i], aSubTable[i]) << "token code " << 46 + i;
    EXPECT_EQ(aSubMsEntry(aSubTableSysV[i]), aSubTable[i]) << "token code " << 46 + i;
    EXPECT_EQ(aSubMsEntry(aSubTable[i]), aSubTable[i]) << "token code " << 46 + i;
  }
  // Only mode 3 of the four tried here selects the System V table.
  EXPECT_EQ(aSubEntries(3), aSubTableSysV);
  for (int mode : {0, 1, 2}) EXPECT_EQ(aSubEntries(mode), aSubTable) << "codemode " << mode;
}

}  // namespace
