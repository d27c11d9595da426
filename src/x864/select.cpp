// STUB: replaced by instruction selection.
#include "x864/x864.h"
uint8_t curCond;
void AEs_X864_compile(X864Ctx*) {}
