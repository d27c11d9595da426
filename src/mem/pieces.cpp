// The compiler's memory: one reservation cut into pieces one after another,
// so that it lies in one stretch and a few calls can keep a running program
// out of all of it.
#include <cstdint>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include "mem/mem.h"

MemPiece memPieces[kMemPiecesMax];
int memPieceCount;

// Address space only: pages cost nothing until they are touched (Linux) or
// committed (Windows). Where less can be had, it is halved until it can.
constexpr int64_t kReservationSize = int64_t{32} << 30;
constexpr int64_t kReservationLeast = int64_t{256} << 20;
constexpr int64_t kPieceAlign = 65536;  // Windows' allocation granularity, and whole pages everywhere

struct Reservation {
  bool tried;
  bool hasRest;  // the last entry of memPieces is the reservation's part not taken
};
static Reservation reservation;

#ifdef _WIN32
// Top down, above 4 GiB as Linux maps it: code and listings that name a
// table's address then use the same 64-bit moves on both systems. Pages are
// committed when the piece's owner commits them.
static uint8_t* reserve(int64_t size) {
  return static_cast<uint8_t*>(VirtualAlloc(nullptr, static_cast<SIZE_T>(size), MEM_RESERVE | MEM_TOP_DOWN, PAGE_NOACCESS));
}

bool memCommit(uint8_t* p, int64_t size) {
  return size <= 0 || VirtualAlloc(p, static_cast<SIZE_T>(size), MEM_COMMIT, PAGE_READWRITE) != nullptr;
}
#else
// Readable and writable at once; the kernel commits pages as they are touched.
static uint8_t* reserve(int64_t size) {
  void* p = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                 -1, 0);
  return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}

bool memCommit(uint8_t*, int64_t) { return true; }
#endif

// The part of the reservation not taken yet stays in the table as its last
// entry, so that a run is kept out of it with the pieces before it.
uint8_t* memPieceTake(int64_t size, MemRole role) {
  if (size <= 0) return nullptr;
  if (!reservation.tried) {
    reservation.tried = true;
    int64_t n = kReservationSize;
    uint8_t* base = reserve(n);
    while (!base && n > kReservationLeast) {
      n /= 2;
      base = reserve(n);
    }
    if (base) memPieces[memPieceCount++] = MemPiece{base, n, roleCompiler};
    reservation.hasRest = base != nullptr;
  }
  if (memPieceCount == kMemPiecesMax) return nullptr;
  size = (size + kPieceAlign - 1) & ~(kPieceAlign - 1);
  int at = reservation.hasRest ? memPieceCount - 1 : memPieceCount;
  MemPiece* rest = reservation.hasRest ? &memPieces[at] : nullptr;
  uint8_t* p = nullptr;
  if (rest && rest->size >= size) {
    p = rest->base;
    rest->base += size;
    rest->size -= size;
  } else {
    p = reserve(size);  // a mapping of its own, kept in the table all the same
    if (!p) return nullptr;
  }
  memPieces[memPieceCount] = memPieces[at];  // the rest moves up to stay last; without one, nothing moves
  memPieces[at] = MemPiece{p, size, role};
  memPieceCount++;
  return p;
}
