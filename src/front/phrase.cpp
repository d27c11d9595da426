// STUB: replaced by the phrase matcher.
#include "front/front.h"
TokenCode srcCodes[kSrcCodesSize];
int wcBegin[9];
int wcEnd[9];
int matchEnd;
int phraseMatch(int, const char*, int) { return 0; }
