// STUB: replaced by the dumps and the listing.
#include "x864/x864.h"
void AEs_X864_hexDump(int64_t) {}
void AEs_X864_listing(X864Ctx*) {}
