// Loading source files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "driver/driver.h"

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

TEST_F(LoadFileTest, MissingOrOverlongNameIsRefused) {
  testing::internal::CaptureStdout();
  ByteBuf b;
  aLoadFile(&b, (dir + "/missing.c").c_str());
  EXPECT_EQ(b.data, nullptr);
  std::string longName(1200, 'n');
  aLoadFile(&b, longName.c_str());
  EXPECT_EQ(b.data, nullptr);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "fopen error : " + dir + "/missing.c\nfopen error : " + longName + "\n");
}

}  // namespace
