// STUB: replaced by the template decoder.
#include "x864/x864.h"
