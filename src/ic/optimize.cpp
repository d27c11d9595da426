// STUB: replaced by the IC optimizer.
#include "ic/ic.h"
int64_t icOptimize() { return 0; }
