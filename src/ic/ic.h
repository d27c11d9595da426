// IC optimizer: rewrites the IC of one unit in place to a fixed point.
#pragma once
#include <cstdint>

#include "ir/ir.h"

// Knobs of the optimizer that change how fast it finds its fixed point, never
// which one: tests turn them to compare the roads.
struct IcTuning {
  // The dead-result pass indexes the IC for its liveness questions from this
  // many records on: at once when its straight-line stretches are long (the
  // sum of their squared lengths at least deadIndexMinStretch times the record
  // count), else once its plain scans have looked at deadIndexScanBudget
  // records per record.
  int64_t deadIndexMinRecords;
  int64_t deadIndexMinStretch;
  int64_t deadIndexScanBudget;
  bool deadMayResume;  // a cycle whose only change was dropped labels may resume the dead-result pass
};
inline constexpr IcTuning kIcTuning = {2000, 1024, 8, true};

// ---- optimize.cpp: IC optimizer ----

// Optimizes the unit's IC in place to a fixed point, appending the constants
// it makes to its operand table; prints "optimize=%d" with codedump 1. Returns
// the number of changes.
int64_t icOptimize(Unit* unit, const IcTuning& tuning = kIcTuning);
