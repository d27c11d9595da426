// STUB: replaced by the statement compiler.
#include "front/front.h"
int stmtCompile(const char*) { return -1; }
