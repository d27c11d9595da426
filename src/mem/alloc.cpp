// Size-class allocator: 104 classes, each a LIFO free list refilled from one
// piece of memory cut into blocks, all from one piece of the compiler's
// memory. Nothing goes back to the system.
#include <cstdlib>
#include <cstring>
#include <utility>
#ifndef _WIN32
#include <sys/mman.h>
#endif

#include "base/base.h"
#include "mem/mem.h"

int64_t aMallocClassSize[kClassCount];
AMallocFast0 aMallocClasses[kClassCount];
AMallocIndexCache aMallocCache;

// v with every bit below its highest set bit also set.
static constexpr uint64_t smearBelowTop(uint64_t v) {
  v |= v >> 1;
  v |= v >> 2;
  v |= v >> 4;
  v |= v >> 8;
  v |= v >> 16;
  v |= v >> 32;
  return v;
}

// Bit length of v (the number of its highest set bit, counted from 1).
static constexpr int64_t bitLength(int64_t v) { return __builtin_popcountll(smearBelowTop(static_cast<uint64_t>(v))); }

static constexpr int64_t defaultRefill(int64_t size) {
  int64_t b = bitLength(size >> 1);
  int64_t count = 256 >> ((b - 3) >> 1);
  return count > 0 ? count : 1;
}

int64_t AMallocFast0_defaultRefill(int64_t size) { return defaultRefill(size); }

void AMallocFast0_init(AMallocFast0* cls, int64_t size, int64_t count) {
  cls->blockSize = (size + 7) & ~int64_t{7};
  cls->refillCount = count > 0 ? count : AMallocFast0_defaultRefill(size);
}

// The class sizes and their default refills, made at build time: every start
// takes them as they are.
struct ClassTable {
  int64_t size[kClassCount];
  int64_t blockSize[kClassCount];
  int64_t refillCount[kClassCount];
};
static constexpr ClassTable kClassTable = [] {
  ClassTable t{};
  for (int i = 0; i < 8; i++) t.size[i] = 8 * (i + 1);
  for (int i = 8; i < kClassCount; i += 4) {
    int64_t s = t.size[i - 1];
    int64_t quarter = s >> 2;
    for (int k = 0; k < 4; k++) t.size[i + k] = s + (k + 1) * quarter;
  }
  for (int i = 0; i < kClassCount; i++) {
    t.blockSize[i] = (t.size[i] + 7) & ~int64_t{7};
    t.refillCount[i] = defaultRefill(t.size[i]);
  }
  return t;
}();

void AMallocFast0_setup() {
  memcpy(aMallocClassSize, kClassTable.size, sizeof aMallocClassSize);
  for (int i = 0; i < kClassCount; i++) {
    aMallocClasses[i].blockSize = kClassTable.blockSize[i];
    aMallocClasses[i].refillCount = kClassTable.refillCount[i];
  }
}

int aMallocIndex(int64_t size) {
  AMallocIndexCache& cache = aMallocCache;
  if (size == cache.sizeA) return static_cast<int>(cache.indexA);
  if (size == cache.sizeB) {
    std::swap(cache.sizeA, cache.sizeB);
    std::swap(cache.indexA, cache.indexB);
    return static_cast<int>(cache.indexA);
  }
  if (size < 32) return size <= 0 ? 0 : static_cast<int>((size - 1) >> 3);
  if (size > kLargestClass) aInternalError("aMalloc: too large size");
  uint64_t c = smearBelowTop(static_cast<uint64_t>(size >> 1));
  int64_t d = __builtin_popcountll(c);  // bit length of size, minus 1
  int64_t index = ((size + static_cast<int64_t>(c >> 2)) >> (d - 2)) + 4 * d - 21;
  cache.sizeB = size;
  cache.indexB = index;
  return static_cast<int>(index);
}

constexpr int64_t kSlabSize = int64_t{1} << 20;
constexpr int64_t kSlabLargestRefill = kSlabSize / 8;

// Every refill is cut from one piece of the compiler's memory, whose pages
// the kernel commits as they are touched (on Windows each cut is committed).
// The tables of a large text run to tens of megabytes, and faulting them in
// 4 KiB at a time cost a fifth of its compile time: past its first 4 MiB,
// which is all a small text ever touches, the piece is offered for large
// pages. The slabs and the refills below 512 KiB are cut from that first
// part while it lasts; a refill of 512 KiB or more always from the rest, one
// of 2 MiB or more on a large page's boundary: only a large text makes them,
// and a large page costs less to fault in than the small pages of a quarter
// of it. Where the piece cannot be had, or is used up, each refill is its own
// piece of C heap.
constexpr int64_t kRegionSize = int64_t{16} << 30;
constexpr int64_t kSmallPagesPart = int64_t{4} << 20;
constexpr int64_t kLargePageSize = int64_t{2} << 20;
constexpr int64_t kLargePagesFrom = int64_t{512} << 10;
constexpr int64_t kPageSize = 4096;

// The first large page's boundary at or after p.
static char* largePageBoundary(char* p) {
  uintptr_t mask = static_cast<uintptr_t>(kLargePageSize) - 1;
  return reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(p) + mask) & ~mask);
}

static char* regionTake(int64_t bytes, bool smallPages) {
  static char* smallNext;
  static char* smallEnd;
  static char* largeNext;
  static char* regionEnd;
  static bool taken;
  if (!taken) {
    taken = true;
    if (char* m = reinterpret_cast<char*>(memPieceTake(kRegionSize, roleCompiler))) {
      smallNext = m;
      regionEnd = m + kRegionSize;
      largeNext = smallEnd = largePageBoundary(m + kSmallPagesPart);
#ifndef _WIN32
      madvise(largeNext, static_cast<size_t>(regionEnd - largeNext), MADV_HUGEPAGE);
#endif
    }
  }
  bytes = (bytes + kPageSize - 1) & ~(kPageSize - 1);
  char* m = nullptr;
  if ((smallPages || bytes < kLargePagesFrom) && smallEnd - smallNext >= bytes) {
    m = smallNext;
    smallNext += bytes;
  } else {
    if (bytes >= kLargePageSize) largeNext = largePageBoundary(largeNext);
    if (regionEnd - largeNext < bytes) return static_cast<char*>(malloc(static_cast<size_t>(bytes)));
    m = largeNext;
    largeNext += bytes;
  }
  return memCommit(reinterpret_cast<uint8_t*>(m), bytes) ? m : nullptr;
}

// The memory of one refill. Refills up to kSlabLargestRefill bytes are cut in
// turn from one 1 MiB slab: a start-up that refills a dozen classes then
// takes one piece, not a dozen, and touches no pages between them. A slab's
// tail too short for the next refill is left unused.
static char* refillMemory(int64_t bytes) {
  static char* slabNext;
  static char* slabEnd;
  if (bytes > kSlabLargestRefill) return regionTake(bytes, false);
  bytes = (bytes + 15) & ~int64_t{15};  // every refill starts as malloc would align it
  if (slabEnd - slabNext < bytes) {
    slabNext = regionTake(kSlabSize, true);
    if (!slabNext) return nullptr;
    slabEnd = slabNext + kSlabSize;
  }
  char* m = slabNext;
  slabNext += bytes;
  return m;
}

// A refill links its blocks as they are handed out: the link word of a block
// from a fresh refill holds the refill's end address with bit 0 set, and the
// block after it is next. The list order is the same as with every block
// linked at once, but a refill touches no page before a block on it is used.
void* AMallocFast0_alloc(AMallocFast0* cls) {
  if (!cls->freeList) {
    int64_t bytes = cls->blockSize * cls->refillCount;
    char* m = refillMemory(bytes);
    if (!m) aFatalError("AMallocFast0_alloc: out of memory");
    *reinterpret_cast<uintptr_t*>(m) = reinterpret_cast<uintptr_t>(m + bytes) | 1;
    cls->freeList = m;
  }
  char* block = static_cast<char*>(cls->freeList);
  uintptr_t link = *reinterpret_cast<uintptr_t*>(block);
  if (link & 1) {
    char* after = block + cls->blockSize;
    bool more = after < reinterpret_cast<char*>(link - 1);
    if (more) *reinterpret_cast<uintptr_t*>(after) = link;
    cls->freeList = more ? after : nullptr;
  } else {
    cls->freeList = reinterpret_cast<void*>(link);
  }
  return block;
}

// A large block that was given back has had its pages touched; fresh memory
// costs a page fault per page on first use. So a large class with no free
// block takes one of a class up to four times its size before it refills: the
// liveness tables of an optimizer cycle, each a little smaller than the last,
// then live in the pages of the first.
constexpr int64_t kReuseLargerFrom = int64_t{1} << 20;
constexpr int kReuseClassesAbove = 8;

void* aMallocOfClass(int index) {
  AMallocFast0* cls = &aMallocClasses[index];
  if (!cls->freeList && cls->blockSize >= kReuseLargerFrom) {
    for (int j = index + 1; j < kClassCount && j <= index + kReuseClassesAbove; j++) {
      if (aMallocClasses[j].freeList) return AMallocFast0_alloc(&aMallocClasses[j]);
    }
  }
  return AMallocFast0_alloc(cls);
}

void* aMalloc(int64_t size) { return aMallocOfClass(aMallocIndex(size)); }

void aFree(void* block, int64_t size) {
  if (!block) return;
  AMallocFast0* cls = &aMallocClasses[aMallocIndex(size)];
  *static_cast<void**>(block) = cls->freeList;
  cls->freeList = block;
}
