// Size-class allocator, growable buffers and pair lists.
#include <gtest/gtest.h>

#include "mem/mem.h"

namespace {

// The class table is set up once for the suite, so the index cache and the free lists carry over
// from one test to the next.
struct MemTest : ::testing::Test {
  static void SetUpTestSuite() { AMallocFast0_setup(); }
};

TEST_F(MemTest, ClassTableRunsFrom8To2Pow32) {
  // Steps are 8 up to 64, then each doubling is split into four equal steps: 16 up to 128, 32 up
  // to 256, and so on.
  const int64_t expected[] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  for (size_t i = 0; i < std::size(expected); i++) EXPECT_EQ(aMallocClassSize[i], expected[i]) << i;
  EXPECT_EQ(aMallocClassSize[101], 805306368);
  EXPECT_EQ(aMallocClassSize[102], 939524096);
  EXPECT_EQ(aMallocClassSize[103], 1073741824);
  EXPECT_EQ(aMallocClassSize[111], int64_t{1} << 32);
  EXPECT_EQ(aMallocClassSize[111], kLargestClass);
}

TEST_F(MemTest, IndexIsSmallestFittingClass) {
  struct { int64_t size; int index; } cases[] = {
      {0, 0}, {-5, 0}, {1, 0}, {8, 0}, {9, 1}, {31, 3}, {32, 3}, {33, 4}, {64, 7}, {65, 8}, {129, 12},
      {1073741824, 103}, {1073741825, 104}, {int64_t{1} << 32, 111},
  };
  for (auto c : cases) EXPECT_EQ(aMallocIndex(c.size), c.index) << c.size;
  // Checks both sides of the choice: the class holds the size, and the class below, if there is
  // one, is too small.
  for (int64_t size = 1; size <= 70000; size++) {
    int i = aMallocIndex(size);
    ASSERT_GE(aMallocClassSize[i], size) << size;
    if (i > 0) {
      ASSERT_LT(aMallocClassSize[i - 1], size) << size;
    }
  }
}

TEST_F(MemTest, IndexCachePromotesOnSecondLookup) {
  // Looked up twice so that 5000 sits in entry A whatever an earlier test left in the cache.
  aMallocIndex(5000);  // some other size into the cache
  aMallocIndex(5000);
  aMallocIndex(777);
  EXPECT_EQ(aMallocCache.sizeB, 777);
  EXPECT_EQ(aMallocCache.sizeA, 5000);  // a new size never displaces entry A directly
  // A hit in entry B swaps the two entries, so 5000 moves to B instead of being lost.
  aMallocIndex(777);
  EXPECT_EQ(aMallocCache.sizeA, 777);
  EXPECT_EQ(aMallocCache.sizeB, 5000);
  EXPECT_EQ(aMallocIndex(777), 22);  // the cached index is the computed one
  EXPECT_EQ(aMallocClassSize[22], 896);
}

TEST_F(MemTest, DefaultRefillCounts) {
  struct { int64_t size, count; } cases[] = {
      {8, 256}, {24, 256}, {32, 128}, {112, 128}, {128, 64}, {448, 64}, {512, 32}, {2048, 16},
      {8192, 8}, {32768, 4}, {131072, 2}, {458752, 2}, {524288, 1}, {1073741824, 1},
  };
  for (auto c : cases) EXPECT_EQ(AMallocFast0_defaultRefill(c.size), c.count) << c.size;
}

TEST_F(MemTest, FreedBlockIsReusedFirst) {
  void* p = aMalloc(100);
  // The free passes the same size as the allocation, because the size selects the class list; 100
  // belongs to the class of 112.
  aFree(p, 100);
  EXPECT_EQ(aMalloc(100), p);
  aFree(nullptr, 100);
}

TEST_F(MemTest, RefillCutsConsecutiveBlocks) {
  AMallocFast0 cls{};
  // A count of -1 selects the default refill, which is 256 blocks for size 8.
  AMallocFast0_init(&cls, 8, -1);
  char* first = static_cast<char*>(AMallocFast0_alloc(&cls));
  for (int i = 1; i < 256; i++) ASSERT_EQ(AMallocFast0_alloc(&cls), first + 8 * i);
  EXPECT_EQ(cls.freeList, nullptr);
  EXPECT_NE(AMallocFast0_alloc(&cls), nullptr);  // the 257th refills
}

TEST_F(MemTest, BlocksGivenBackDuringARefillComeFirstThenTheRestInOrder) {
  AMallocFast0 cls{};
  AMallocFast0_init(&cls, 24, 4);
  char* b0 = static_cast<char*>(AMallocFast0_alloc(&cls));
  char* b1 = static_cast<char*>(AMallocFast0_alloc(&cls));
  *reinterpret_cast<void**>(b0) = cls.freeList;  // given back by hand: cls is not a class of the table
  // The first word of a free block links to the next, so the list is now b0, b0 + 48, b0 + 72;
  // pushing b1 the same way puts it in front.
  cls.freeList = b0;
  *reinterpret_cast<void**>(b1) = cls.freeList;
  cls.freeList = b1;
  EXPECT_EQ(AMallocFast0_alloc(&cls), b1);
  EXPECT_EQ(AMallocFast0_alloc(&cls), b0);
  EXPECT_EQ(AMallocFast0_alloc(&cls), b0 + 48);
  EXPECT_EQ(AMallocFast0_alloc(&cls), b0 + 72);
  EXPECT_EQ(cls.freeList, nullptr);
}

TEST_F(MemTest, ByteBufGrowsByDoublingAndKeepsBytes) {
  ByteBuf* b = ByteBuf_init(nullptr, 256);
  EXPECT_EQ(b->len, 0);
  EXPECT_EQ(b->cap, 256);
  uint8_t bytes[300];
  // The factor 7 is odd, so the byte pattern repeats only after 256 entries and a shifted copy
  // would show.
  for (int i = 0; i < 300; i++) bytes[i] = static_cast<uint8_t>(i * 7);
  ByteBuf_append(b, bytes, 300);
  EXPECT_EQ(b->cap, 512);
  EXPECT_EQ(memcmp(b->data, bytes, 300), 0);
  ByteBuf_reserve(b, 100);
  EXPECT_EQ(b->cap, 512);
  // Doubling from 512 passes 1024 and 2048, both below the 2560 asked for, and stops at 4096.
  ByteBuf_reserve(b, 5 * 512);
  EXPECT_EQ(b->cap, 8 * 512);
  ByteBuf_release(b);
  // A second release must be harmless; the struct itself outlives both, since its fields are read
  // below.
  ByteBuf_release(b);
  EXPECT_EQ(b->data, nullptr);
  EXPECT_EQ(b->len, 300);
  ByteBuf_reserve(b, 10000);  // a released buffer stays released
  EXPECT_EQ(b->data, nullptr);
}

}  // namespace
