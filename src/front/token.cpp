// STUB: replaced by the token table and lexer.
#include "front/front.h"
int tokCount;
const char* tokText[kTokMax];
int32_t tokLen[kTokMax];
int64_t tokValue[kTokMax];
char tokPool[kTokPoolSize];
int tokPoolUsed;
int lblCount;
TokenCode tokIntern(const char*, int) { return 0; }
int tokLex(const char*, TokenCode*, int) { return 0; }
int tokIsConst(TokenCode) { return 0; }
TokenCode lblAlloc() { return 0; }
TokenCode tokTableConst(int64_t, int) { return 0; }
