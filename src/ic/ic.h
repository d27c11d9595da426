// IC optimizer: rewrites the IC of one text in place to a fixed point.
#pragma once
#include <cstdint>

#include "ir/ir.h"

// ---- optimize.cpp: IC optimizer ----

// Optimizes icBuf in place to a fixed point; prints "optimize=%d" with codedump 1.
// Returns the number of changes.
int64_t icOptimize();
