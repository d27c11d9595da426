// Loading source files; what a fault of a running program means.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <csetjmp>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>

#include "driver/driver.h"
#include "driver/run.h"
#include "test_process.h"

namespace {

struct LoadFileTest : ::testing::Test {
  static void SetUpTestSuite() { AMallocFast0_setup(); }
  std::string dir;
  void SetUp() override {
    char tmpl[] = "/tmp/snapc_load_XXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
  std::string write(const std::string& name, const std::string& bytes) {
    std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
};

TEST_F(LoadFileTest, ReadsLargeFileWholeWithTerminator) {
  std::string bytes(200000, 'x');
  bytes[100000] = 0;  // a NUL inside is kept; the compiler stops there
  ByteBuf b;
  aLoadFile(&b, write("big.c", bytes).c_str());
  ASSERT_NE(b.data, nullptr);
  EXPECT_EQ(b.len, 200000);
  EXPECT_EQ(b.data[b.len], 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data), 200000), bytes);
  ByteBuf_release(&b);
}

TEST_F(LoadFileTest, QuotesAroundNameAndJunkAfterClosingQuote) {
  std::string path = write("a b.c", "print 1;");
  for (std::string arg : {"\"" + path + "\"", "\"" + path, path + "\"junk"}) {
    ByteBuf* b = aLoadFile(nullptr, arg.c_str());
    ASSERT_NE(b->data, nullptr) << arg;
    EXPECT_STREQ(reinterpret_cast<char*>(b->data), "print 1;");
    ByteBuf_release(b);
  }
}

TEST_F(LoadFileTest, EmptyFileIsEmptyText) {
  ByteBuf b;
  aLoadFile(&b, write("empty.c", "").c_str());
  ASSERT_NE(b.data, nullptr);
  EXPECT_EQ(b.len, 0);
  EXPECT_EQ(b.data[0], 0);
  ByteBuf_release(&b);
}

// What cannot be read, a folder too, is the design's message on stdout and
// the system's reason on stderr.
TEST_F(LoadFileTest, MissingOverlongOrFolderNameIsRefusedWithTheReason) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::string longName(1200, 'n');
  for (const std::string& name : {dir + "/missing.c", longName, dir}) {
    ByteBuf b;
    aLoadFile(&b, name.c_str());
    EXPECT_EQ(b.data, nullptr) << name;
  }
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "fopen error : " + dir + "/missing.c\nfopen error : " + longName + "\nfopen error : " + dir + "\n");
  EXPECT_EQ(err, "snapc: " + dir + "/missing.c: No such file or directory\nsnapc: " + longName +
                     ": File name too long\nsnapc: " + dir + ": Is a directory\n");
}

// A byte-order mark before the text is skipped; a NUL byte ends the text, and
// a warning gives its place.
TEST_F(LoadFileTest, AByteOrderMarkIsSkippedAndANulEndsTheText) {
  testStartProcess();
  codemode = 0;
  std::string bom = write("bom.c", "\xEF\xBB\xBFprint 3;");
  std::string nul = write("nul.c", std::string("print 1;\nx = 2; \0print 2;", 25));
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(aRunFile(bom.c_str(), "bom.c"), textOk);
  EXPECT_EQ(aRunFile(nul.c_str(), "nul.c"), textOk);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  codemode = 2;
  EXPECT_EQ(out, "3\n1\n");
  EXPECT_EQ(err, "nul.c:2:8: warning: a NUL byte ends the text; the rest is not read\n");
}

// A divide error is an overflow exactly when the divisor that the faulting
// instruction read is not 0, whatever form its operand has.
TEST(FaultTest, DivideErrorReadsTheDivisorOfEveryOperandForm) {
  alignas(8) int64_t cell[2] = {-1, 0};
  int64_t cellAddress = reinterpret_cast<int64_t>(cell);
  struct {
    std::vector<uint8_t> code;  // the faulting instruction
    int reg;                    // gregs index given the cell's address (or -1 as a value)
    bool byValue;               // reg holds the divisor itself
    int64_t cellValue;
    const char* expected;
  } cases[] = {
      {{0x48, 0xF7, 0xF9}, REG_RCX, true, 0, "overflow"},                                  // idiv rcx
      {{0x49, 0xF7, 0xFA}, REG_R10, true, 0, "overflow"},                                  // idiv r10
      {{0x48, 0xF7, 0xBC, 0x24, 0x08, 0x00, 0x00, 0x00}, REG_RSP, false, -1, "overflow"},  // idiv [rsp+8]
      {{0x48, 0xF7, 0x7D, 0x08}, REG_RBP, false, -1, "overflow"},                          // idiv [rbp+8]
      {{0x48, 0xF7, 0x7D, 0x08}, REG_RBP, false, 0, "zero"},                               // idiv [rbp+8]
      {{0x49, 0xF7, 0x3C, 0xC0}, REG_R8, false, -1, "overflow"},                           // idiv [r8+rax*8]
      {{0x0F, 0x0B}, REG_RAX, true, 0, "zero"},                                            // not a division
  };
  for (auto& c : cases) {
    ucontext_t uc;
    memset(&uc, 0, sizeof uc);
    cell[1] = c.cellValue;
    uc.uc_mcontext.gregs[REG_RIP] = reinterpret_cast<greg_t>(c.code.data());
    // [base+8] and [r8+rax*8] with rax = 1 both land on cell[1]; a register operand holds -1.
    uc.uc_mcontext.gregs[c.reg] = c.byValue ? -1 : cellAddress;
    if (c.reg == REG_R8) uc.uc_mcontext.gregs[REG_RAX] = 1;
    std::string got = AEs_faultMessage(SIGFPE, &uc);
    EXPECT_EQ(got, c.expected == std::string("overflow") ? "integer overflow in division (-9223372036854775808 / -1)"
                                                         : "division by zero")
        << "code byte 0x" << std::hex << static_cast<int>(c.code[0]) << " " << static_cast<int>(c.code[2]);
  }
  ucontext_t uc{};
  EXPECT_STREQ(AEs_faultMessage(SIGSEGV, &uc), "invalid memory access");
  EXPECT_STREQ(AEs_faultMessage(SIGILL, &uc), "illegal instruction");
}

// A fault outside the program's own code (here in C++ code while a program
// runs, as in a built-in or a library call) is never taken back to the run's
// jump point: the process goes down under the handler that was there before.
TEST(FaultTest, FaultOutsideProgramCodeIsNotRecovered) {
  auto faultInSystemCode = [] {
    testStartProcess();
    AEs_run_compile("print 1;");  // installs the run guard
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (sigsetjmp(aRunJump, 1) == 0) {
      aRunActive = 1;
      *static_cast<volatile int*>(page) = 1;
    }
    _exit(0);  // reached only when the guard jumped back
  };
  EXPECT_EXIT(faultInSystemCode(), [](int status) { return status != 0; }, "");
}

}  // namespace
