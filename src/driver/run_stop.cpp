// The stopping places of a run, the same on every platform.
#include "base/base.h"
#include "driver/run.h"
#include "platform/platform.h"

volatile sig_atomic_t runKind;
volatile sig_atomic_t codeLocked;
X864Places places;

void setCodeExecutable(bool exec) {
  platProtectRole(roleCode, exec ? accessReadExec : accessRead);
  codeLocked = exec ? 0 : 1;
}

bool atPop(const uint8_t* pc) {
  if (pc[0] == 0x41) pc++;
  return pc[0] >= 0x58 && pc[0] <= 0x5F;
}

void aInterruptBeginNative(X864Ctx* ctx, int64_t len) {
  if (AEs_X864_places(ctx, len, &places)) runKind = runNative;
}

void aInterruptBeginThreaded() { runKind = runThreaded; }

void aInterruptEnd() {
  runKind = runNone;
  if (codeLocked) setCodeExecutable(true);
}

// On the main thread, inside the built-in that polled: the code buffer is
// locked as a Ctrl-C there would lock it, or the threaded code told to stop.
void aInterruptForWindowClose() {
  interruptRequested = 1;
  if (!aRunActive) return;
  if (runKind == runThreaded) AEs_threaded_stop();
  else if (runKind == runNative && !codeLocked) setCodeExecutable(false);
}
