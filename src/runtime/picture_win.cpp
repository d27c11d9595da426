// The window as a picture on Windows: the build has no PNG library, so
// :shot and -shot say so.
#include "runtime/runtime.h"

const char* aWinShot(const char*) { return "PNG pictures are not made by the Windows build"; }
