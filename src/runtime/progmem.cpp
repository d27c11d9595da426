// Program memory, apart from the compiler's heap: the arena that arrays come
// from and the pool that holds string literals and initializer tables. A wild
// index (of less than 2^32 elements) reaches only the program's own memory or
// the unmapped guard around the arena, and the built-ins check every pointer a
// program hands them here.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/base.h"
#include "platform/platform.h"
#include "runtime/runtime.h"

constexpr int64_t kArenaMaxLimit = int64_t{1} << 40;
// Unmapped before and after each region: an index of less than 2^32 elements
// from an array or a literal, whatever its sign, stays in its region or meets a
// guard.
constexpr int64_t kArenaGuard = int64_t{32} << 30;
constexpr int64_t kCommitStep = int64_t{1} << 20;   // memory is made accessible in steps of this
constexpr int64_t kDiscardAbove = int64_t{64} << 20; // a rewind that frees more gives the pages back
constexpr int64_t kConstPoolSize = int64_t{1} << 30;
constexpr int64_t kAryMaxCount = int64_t{1} << 28;

// One reserved region handed out from its start.
struct ProgRegion {
  uint8_t* base;      // first byte; null until reserved
  int64_t used;       // bytes handed out
  int64_t committed;  // bytes readable and writable from base
  int64_t limit;      // bytes that may ever be handed out
};

static ProgRegion arena;
static ProgRegion constPool;
static std::vector<int64_t> arrayStarts;  // element 0 of every array in the arena, ascending

// The arena's size limit from SNAPC_ARRAY_MEMORY: bytes, with an optional
// K, M, G or T (powers of 1024). A value that cannot be read keeps the default.
static int64_t arenaLimitFromEnv() {
  const char* text = getenv("SNAPC_ARRAY_MEMORY");
  if (!text || !*text) return kArenaDefaultLimit;
  char* end = nullptr;
  long long v = strtoll(text, &end, 10);
  int shift = 0;
  switch (*end) {
    case 'k': case 'K': shift = 10; end++; break;
    case 'm': case 'M': shift = 20; end++; break;
    case 'g': case 'G': shift = 30; end++; break;
    case 't': case 'T': shift = 40; end++; break;
    default: break;
  }
  if (*end || v < 1 || v > (kArenaMaxLimit >> shift)) {
    fprintf(stderr, "snapc: SNAPC_ARRAY_MEMORY=%s is not a size from 1 to 1T; using 1G\n", text);
    return kArenaDefaultLimit;
  }
  return static_cast<int64_t>(v) << shift;
}

// Reserves the region between two guards. Where address space is scarce (a
// limit on it) the guards shrink first, then the region, down to 32 MiB.
static void regionReserve(ProgRegion* r, int64_t limit, int64_t guard, const char* what) {
  uint8_t* p = platReserve(guard + limit + guard);
  if (!p) guard = guard < kCommitStep ? guard : kCommitStep;
  while (!p && limit >= (int64_t{32} << 20)) {
    p = platReserve(guard + limit + guard);
    if (!p) limit /= 2;
  }
  if (!p) aFatalError("aProgMemInit: cannot reserve %lld bytes for %s", static_cast<long long>(limit), what);
  r->base = p + guard;
  r->limit = limit;
}

// Makes the first `need` bytes of r accessible; false when they pass its limit.
static bool regionCommit(ProgRegion* r, int64_t need) {
  if (need > r->limit) return false;
  if (need <= r->committed) return true;
  int64_t upTo = (need + kCommitStep - 1) / kCommitStep * kCommitStep;
  if (upTo > r->limit) upTo = r->limit;
  if (!platCommit(r->base + r->committed, upTo - r->committed)) return false;
  r->committed = upTo;
  return true;
}

void aProgMemInit() {
  if (arena.base) return;
  regionReserve(&arena, arenaLimitFromEnv(), kArenaGuard, "arrays");
  regionReserve(&constPool, kConstPoolSize, kArenaGuard, "constants");
  // The arena starts with a zero word that no array owns.
  regionCommit(&arena, 8);
  arena.used = 8;
}

int64_t aArenaMark() {
  aProgMemInit();
  return arena.used;
}

void aArenaRewind(int64_t mark) {
  if (mark < 8 || mark >= arena.used) return;
  int64_t keep = (mark + kCommitStep - 1) / kCommitStep * kCommitStep;
  if (arena.used - keep > kDiscardAbove) platDiscard(arena.base + keep, arena.committed - keep);
  arena.used = mark;
  while (!arrayStarts.empty() && arrayStarts.back() - 8 >= reinterpret_cast<int64_t>(arena.base) + mark)
    arrayStarts.pop_back();
}

int64_t aProgConstMark() {
  aProgMemInit();
  return constPool.used;
}

void aProgConstRewind(int64_t mark) {
  if (mark >= 0 && mark < constPool.used) constPool.used = mark;
}

int64_t aArrayLength(int64_t v) {
  auto at = std::lower_bound(arrayStarts.begin(), arrayStarts.end(), v);
  if (at == arrayStarts.end() || *at != v) return -1;
  // What the arena holds up to the next array, whatever an overrun wrote into the count.
  int64_t end = at + 1 == arrayStarts.end() ? reinterpret_cast<int64_t>(arena.base) + arena.used : at[1] - 8;
  return (end - v) / 8;
}

void* aProgConstAlloc(int64_t bytes) {
  aProgMemInit();
  int64_t size = (bytes + 7) & ~int64_t{7};
  if (bytes < 0 || !regionCommit(&constPool, constPool.used + size))
    aFatalError("aProgConstAlloc: out of constant memory (%lld bytes)", static_cast<long long>(bytes));
  uint8_t* p = constPool.base + constPool.used;
  constPool.used += size;
  return p;
}

// True when [p, p+bytes) lies in the used part of r.
static bool regionHolds(const ProgRegion* r, uintptr_t p, int64_t bytes) {
  uintptr_t base = reinterpret_cast<uintptr_t>(r->base);
  if (!r->base || p < base || bytes < 0) return false;
  uint64_t off = p - base;
  return off <= static_cast<uint64_t>(r->used) && static_cast<uint64_t>(bytes) <= r->used - off;
}

// The end of the used part of the region holding [p, p+bytes), or null.
static const uint8_t* usedEnd(uintptr_t p, int64_t bytes) {
  for (const ProgRegion* r : {&arena, &constPool}) {
    if (regionHolds(r, p, bytes)) return r->base + r->used;
  }
  return nullptr;
}

bool aProgReadable(int64_t p, int64_t bytes) { return usedEnd(static_cast<uintptr_t>(p), bytes) != nullptr; }

[[noreturn]] static void badAddress(const char* who, const char* what, int64_t p) {
  aRunError("%s: invalid %s address 0x%llx", who, what, static_cast<unsigned long long>(p));
}

const char* aProgString(int64_t s, const char* who) {
  const uint8_t* end = usedEnd(static_cast<uintptr_t>(s), 0);
  const uint8_t* text = reinterpret_cast<const uint8_t*>(s);
  if (!end || !memchr(text, 0, static_cast<size_t>(end - text))) badAddress(who, "string", s);
  return reinterpret_cast<const char*>(text);
}

// ---- arrays: the element count lives in a hidden word before element 0 ----

int64_t SNAPC_MSABI _sub_aryNew(int64_t n) {
  if (n < 0 || n > kAryMaxCount) aRunError("array size out of range: %lld", static_cast<long long>(n));
  aProgMemInit();
  int64_t bytes = (n + 1) * 8;
  if (!regionCommit(&arena, arena.used + bytes)) aRunError("out of array memory");
  int64_t* block = reinterpret_cast<int64_t*>(arena.base + arena.used);
  memset(block, 0, static_cast<size_t>(bytes));
  arena.used += bytes;
  int64_t* elements = countedInit(block, n);
  arrayStarts.push_back(reinterpret_cast<int64_t>(elements));
  return reinterpret_cast<int64_t>(elements);
}

// Copies the table's values into the array. An array with fewer elements than
// the table grows to its length when it is the last one made (as it is right
// after its declaration); otherwise only its own elements are written.
int64_t SNAPC_MSABI _sub_aryInit(int64_t dst, int64_t table) {
  if (!aProgReadable(table - 8, 8)) badAddress("array initializer", "table", table);
  const int64_t* values = reinterpret_cast<const int64_t*>(table);
  int64_t count = countedLength(values);
  if (count < 0 || count > kAryMaxCount || !aProgReadable(table, count * 8))
    badAddress("array initializer", "table", table);
  uintptr_t at = static_cast<uintptr_t>(dst);
  if (!regionHolds(&arena, at - 8, 8)) badAddress("array initializer", "array", dst);
  int64_t* elements = reinterpret_cast<int64_t*>(dst);
  int64_t room = countedLength(elements);
  if (room < 0 || room > kAryMaxCount || !regionHolds(&arena, at, room * 8))
    badAddress("array initializer", "array", dst);
  if (count > room && reinterpret_cast<uint8_t*>(elements + room) == arena.base + arena.used) {
    if (!regionCommit(&arena, arena.used + (count - room) * 8)) aRunError("out of array memory");
    arena.used += (count - room) * 8;
    countedInit(elements - 1, count);
    room = count;
  }
  if (count > room) count = room;
  if (count > 0) memcpy(elements, values, static_cast<size_t>(count) * sizeof(int64_t));
  return dst;
}
