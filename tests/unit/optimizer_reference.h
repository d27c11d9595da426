// A plain implementation of the IC optimizer for the tests to compare the
// compiler's with: every pass walks the whole IC in every cycle, every search
// is a scan, and nothing is remembered from one pass to the next. It works on
// copies and touches no table of the compiler.
#pragma once
#include <cstdint>
#include <vector>

#include "ic/ic.h"

struct ReferenceResult {
  std::vector<IcRecord> ic;   // the records as the optimizer leaves them
  std::vector<Operand> ops;   // the operand table with the constants it added
  int64_t count = 0;          // the changes counted, as "optimize=%d" prints them
  int cycles = 0;             // cycles of the fixed-point loop run
};

// Optimizes a copy of the IC and operand table given; kept says whether a
// variable's value outlives the program (keepVars).
ReferenceResult referenceOptimize(const IcRecord* ic, int64_t records, const Operand* ops, int64_t opCount,
                                  bool kept);
