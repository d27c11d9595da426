// The benchmark kernels build as C through the corpus programs' header: snapc's
// lexer drops the line that includes this one.
#include "../tests/programs/twin.h"
