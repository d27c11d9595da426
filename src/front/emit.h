// IC emission of the statement and expression compilers, into the unit that
// stmtCompile is compiling.
#pragma once
#include "ir/ir.h"

extern Unit* srcUnit;  // the unit of the text being compiled; set by stmtCompile

// Appends the record (op, x, y, z, w) to the unit's IC; inline, since the
// front end emits every record a text compiles to.
inline void frontEmit(int64_t op, int64_t x, int64_t y, int64_t z = 0, int64_t w = 0) {
  constexpr int64_t kBytes = sizeof(IcRecord);
  ByteBuf* ic = &srcUnit->ic;
  IcRecord* r = ic->cap - ic->len >= kBytes ? reinterpret_cast<IcRecord*>(ic->data + ic->len) : nullptr;
  if (r) {
    ic->len += kBytes;
  } else {
    r = icAppend(srcUnit, 1);  // grows the IC, or reports that there is none
  }
  *r = IcRecord{op, x, y, z, w};
}
