// Memory: the size-class allocator and the growable buffers built on it.
// Blocks carry no header; every caller gives a block back with the size it asked for.
#pragma once
#include <cstdint>
#include <cstring>

// ---- alloc.cpp: size-class allocator ----

// The IC and the instruction records of a text near the 64 MiB limit pass
// 1 GiB: the classes go on to 4 GiB.
constexpr int kClassCount = 112;
constexpr int64_t kLargestClass = int64_t{1} << 32;  // class 111

struct AMallocFast0 {
  void* freeList;       // first free block; its first 8 bytes link to the next (see AMallocFast0_alloc)
  int64_t blockSize;    // class size rounded up to a multiple of 8
  int64_t refillCount;  // blocks one refill makes when the list runs empty
};
static_assert(sizeof(AMallocFast0) == 24);

// Two-entry cache of size -> class index lookups; A is the most recently promoted.
struct AMallocIndexCache {
  int64_t sizeA, indexA;
  int64_t sizeB, indexB;
};

extern int64_t aMallocClassSize[kClassCount];   // the class size table
extern AMallocFast0 aMallocClasses[kClassCount];
extern AMallocIndexCache aMallocCache;

// Fills the class size table and initialises every class with the default refill count.
void AMallocFast0_setup();
// Sets a class's block size and refill count (count <= 0: the default rule).
void AMallocFast0_init(AMallocFast0* cls, int64_t size, int64_t count);
// Default refill count for a class of the given size.
int64_t AMallocFast0_defaultRefill(int64_t size);
// Class index for a request of `size` bytes; fatal above kLargestClass.
int aMallocIndex(int64_t size);
// One block from the class, refilling it when empty.
void* AMallocFast0_alloc(AMallocFast0* cls);
// A block of the class with that index: a given-back block of a larger class
// when a large class has none of its own, so that touched pages are used again.
void* aMallocOfClass(int index);
// A block of at least `size` bytes.
void* aMalloc(int64_t size);
// Gives `block` (may be null) back to the class of `size`.
void aFree(void* block, int64_t size);

// ---- pieces.cpp: the compiler's memory ----

// The code buffer, the compiler's tables, the threaded code and the
// allocator's blocks are pieces of one reservation, taken one after another;
// a piece that no longer fits there is a mapping of its own. What a running
// program uses (value cells, arrays, string literals, the window) lies
// elsewhere, so that the run can be kept out of every piece (platform.h,
// platProtectPieces).
enum MemRole : uint8_t {
  roleCompiler,  // read and written by the compiler only
  roleCode,      // the code buffer: executed by a native run
  roleThreaded,  // the threaded code: read by the interpreter while it runs
  kMemRoles,
};
struct MemPiece {
  uint8_t* base;
  int64_t size;
  MemRole role;
};
constexpr int kMemPiecesMax = 256;
extern MemPiece memPieces[kMemPiecesMax];  // in the order taken, then what is left of the reservation
extern int memPieceCount;

// A zeroed piece of at least size bytes for role: readable and writable as its
// pages are touched on Linux, once memCommit has committed them on Windows.
// Null when none can be had.
uint8_t* memPieceTake(int64_t size, MemRole role);
// Commits [p, p+size) of a piece (Windows; nothing to do on Linux); false on failure.
bool memCommit(uint8_t* p, int64_t size);

// ---- bytebuf.cpp: growable buffers and pair lists ----

struct ByteBuf {
  int64_t len;    // bytes in use
  int64_t cap;    // size of the block as asked of the allocator
  uint8_t* data;  // the block; null when released or never loaded
};
static_assert(sizeof(ByteBuf) == 24);

struct Pair {
  uint64_t key;
  uint64_t value;
};
static_assert(sizeof(Pair) == 16);

// Makes `buf` (or a new 24-byte holder when null) an empty buffer of `cap` bytes.
ByteBuf* ByteBuf_init(ByteBuf* buf, int64_t cap);
// Grows `buf` by doubling until cap >= need; a released buffer stays released.
ByteBuf* ByteBuf_reserve(ByteBuf* buf, int64_t need);
// Makes len at least need (up to cap), the bytes beyond the old len zero; for tables indexed by code.
ByteBuf* ByteBuf_growZeroed(ByteBuf* buf, int64_t need);
// Appends n bytes. Inline: the optimizer's and the encoder's lists append
// small records at a high rate, and the copy of a constant size then folds.
inline ByteBuf* ByteBuf_append(ByteBuf* buf, const void* src, int64_t n) {
  if (buf->cap < buf->len + n) ByteBuf_reserve(buf, buf->len + n);
  memcpy(buf->data + buf->len, src, static_cast<size_t>(n));
  buf->len += n;
  return buf;
}
// Appends the characters of s without its terminator.
ByteBuf* ByteBuf_appendStr(ByteBuf* buf, const char* s);
// Appends printf-formatted text.
ByteBuf* ByteBuf_appendf(ByteBuf* buf, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Gives the block back; len keeps its value.
ByteBuf* ByteBuf_release(ByteBuf* buf);

