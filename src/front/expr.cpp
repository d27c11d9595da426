// STUB: replaced by the expression compiler.
#include "front/front.h"
int exprPos;
int exprEnd;
int8_t tmpInUse[10];
TokenCode endLabel;
int exprCompile(int) { return -1; }
int exprWildcard(int) { return -1; }
int exprInfix(int, int, TokenCode) { return -1; }
int tmpAlloc() { return -1; }
void tmpRelease(int) {}
int callBuiltin(int, const char*, int, int*, int, TokenCode, int*) { return 0; }
int condJump(int, int, TokenCode) { return -1; }
