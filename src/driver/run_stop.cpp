// The stopping places of a run, the same on every platform.
#include "base/base.h"
#include "driver/run.h"

volatile sig_atomic_t runKind;
volatile sig_atomic_t codeLocked;
X864Places places;
ThreadedOp* threadedFirst;
const ThreadedOp* threadedEnd;

bool atPop(const uint8_t* pc) {
  if (pc[0] == 0x41) pc++;
  return pc[0] >= 0x58 && pc[0] <= 0x5F;
}

void aInterruptBeginNative(X864Ctx* ctx, int64_t len) {
  if (AEs_X864_places(ctx, len, &places)) runKind = runNative;
}

void aInterruptBeginThreaded(ThreadedOp* first, const ThreadedOp* end) {
  threadedFirst = first;
  threadedEnd = end;
  runKind = runThreaded;
}

void aInterruptEnd() {
  runKind = runNone;
  if (codeLocked) setCodeExecutable(true);
}
