// STUB: replaced by the built-in table and console built-ins.
#include "runtime/runtime.h"
void* const aSubTable[kBuiltinCount] = {};
