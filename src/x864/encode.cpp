// STUB: replaced by the encoder.
#include "x864/x864.h"
void AEs_X864_sizeLoop(X864Ctx*) {}
int64_t AEs_X864_emit(X864Ctx*) { return 0; }
void AEs_X864_putBin1(X864Ctx*) {}
