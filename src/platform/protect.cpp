// Access to the compiler's memory: the pieces of mem.h taken in stretches of
// adjacent pieces, one system call for each stretch (on Windows, one for each
// committed part of it, which is all that VirtualProtect may change).
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include "platform/platform.h"

#ifdef _WIN32
static constexpr DWORD kProtection[] = {PAGE_NOACCESS, PAGE_READONLY, PAGE_READWRITE, PAGE_EXECUTE_READ};  // ORDER PLAT_ACCESS

static void setAccess(uint8_t* first, uint8_t* end, PlatAccess access) {
  for (uint8_t* p = first; p < end;) {
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(p, &info, sizeof info) == 0) return;
    uint8_t* next = static_cast<uint8_t*>(info.BaseAddress) + info.RegionSize;
    if (next > end) next = end;
    DWORD before;
    if (info.State == MEM_COMMIT) VirtualProtect(p, static_cast<SIZE_T>(next - p), kProtection[access], &before);
    p = next;
  }
}
#else
static constexpr int kProtection[] = {PROT_NONE, PROT_READ, PROT_READ | PROT_WRITE, PROT_READ | PROT_EXEC};  // ORDER PLAT_ACCESS

static void setAccess(uint8_t* first, uint8_t* end, PlatAccess access) {
  mprotect(first, static_cast<size_t>(end - first), kProtection[access]);
}
#endif

// Calls setAccess for each stretch of adjacent pieces, in the order taken,
// that accessOf gives the same access; a piece it leaves out (false) ends a
// stretch.
template <typename AccessOf>
static void eachStretch(AccessOf accessOf) {
  uint8_t* first = nullptr;
  uint8_t* end = nullptr;
  PlatAccess current = accessNone;
  for (int i = 0; i < memPieceCount; i++) {
    const MemPiece& piece = memPieces[i];
    PlatAccess access = accessNone;
    bool wanted = accessOf(piece.role, &access);
    if (first && (!wanted || piece.base != end || access != current)) {
      setAccess(first, end, current);
      first = nullptr;
    }
    if (!wanted) continue;
    if (!first) {
      first = piece.base;
      current = access;
    }
    end = piece.base + piece.size;
  }
  if (first) setAccess(first, end, current);
}

void platProtectPieces(const PlatAccess (&byRole)[kMemRoles]) {
  eachStretch([&](MemRole role, PlatAccess* access) {
    *access = byRole[role];
    return true;
  });
}

void platProtectRole(MemRole role, PlatAccess access) {
  eachStretch([&](MemRole r, PlatAccess* a) {
    *a = access;
    return r == role;
  });
}
