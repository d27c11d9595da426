// IC optimizer: rewrites the IC of one unit in place to a fixed point.
#pragma once
#include <cstdint>

#include "ir/ir.h"

// Knobs of the optimizer that change how fast it finds its fixed point, never
// which one: tests turn them to compare the roads.
struct IcTuning {
  // The cycle that makes the index of the IC, after which the cycles look
  // only at the records the changes marked: -1 lets the optimizer choose (a
  // text that keeps changing gets one), 1 makes it before the first cycle, a
  // number past the cycle limit never.
  int indexFrom;
};
inline constexpr IcTuning kIcTuning = {-1};

// ---- optimize.cpp: IC optimizer ----

// Optimizes the unit's IC in place to a fixed point, or for at most 10,000
// cycles, appending the constants it makes to its operand table; prints
// "optimize=%d" with codedump 1. Returns the number of changes.
int64_t icOptimize(Unit* unit, const IcTuning& tuning = kIcTuning);
