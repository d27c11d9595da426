// STUB: replaced by the threaded-code translation and interpreter.
#include "interp/interp.h"
ByteBuf threadedBuf;
int64_t threadedDummy;
ThreadedOp* AEs_threaded_compile() { return nullptr; }
void AEs_threaded_run(const ThreadedOp*) {}
