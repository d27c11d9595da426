// IC emission of the statement and expression compilers.
#pragma once
#include "ir/ir.h"

// Appends the record (op, x, y, z, w) to icBuf; inline, since the front end
// emits every record a text compiles to.
inline void frontEmit(int64_t op, int64_t x, int64_t y, int64_t z = 0, int64_t w = 0) {
  constexpr int64_t kBytes = sizeof(IcRecord);
  IcRecord* r = icBuf.cap - icBuf.len >= kBytes ? reinterpret_cast<IcRecord*>(icBuf.data + icBuf.len) : nullptr;
  if (r) {
    icBuf.len += kBytes;
  } else {
    r = icAppend(1);  // grows icBuf, or reports that there is none
  }
  *r = IcRecord{op, x, y, z, w};
}
