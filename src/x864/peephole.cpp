// STUB: replaced by the peephole pass and frame slots.
#include "x864/x864.h"
int32_t useCount[1001];
void AEs_X864_peephole(X864Ctx*) {}
void AEs_X864_assignFrame(X864Ctx*) {}
