// The stopping places of a run, the same on every platform.
#include "driver/driver.h"
#include "driver/run_stop.h"
#include "interp/interp.h"
#include "platform/platform.h"
#include "x864/x864.h"

volatile sig_atomic_t runKind;
volatile sig_atomic_t codeLocked;
NativePlaces places;

void setCodeExecutable(bool exec) {
  platProtectRole(roleCode, exec ? accessReadExec : accessRead);
  codeLocked = exec ? 0 : 1;
}

bool atPop(const uint8_t* pc) {
  if (pc[0] == 0x41) pc++;
  return pc[0] >= 0x58 && pc[0] <= 0x5F;
}

// Address of record index in the emitted code of len bytes (lengths are final
// after emission). The body starts near the first record and the way out lies
// near the last, so each is counted from its own end of the code.
static uintptr_t placeOf(X864Ctx* ctx, int64_t index, int64_t len) {
  const X864Inst* x = xFirst(ctx);
  int64_t count = xCount(ctx);
  if (index > count / 2) {
    uintptr_t at = reinterpret_cast<uintptr_t>(execBuf) + static_cast<uintptr_t>(len);
    for (int64_t i = index; i < count; i++) at -= x[i].maxLen;
    return at;
  }
  uintptr_t at = reinterpret_cast<uintptr_t>(execBuf);
  for (int64_t i = 0; i < index && i < count; i++) at += x[i].maxLen;
  return at;
}

void aInterruptBeginNative(X864Ctx* ctx, int64_t len) {
  if (ctx->target == 0 || ctx->prologueIndex < 0 || ctx->bodyIndex < 0) return;  // only aMain's own frame is known
  places.start = reinterpret_cast<uintptr_t>(execBuf);
  places.end = places.start + static_cast<uintptr_t>(len);
  places.body = placeOf(ctx, ctx->bodyIndex, len);
  places.exit = ctx->exitIndex >= 0 ? placeOf(ctx, ctx->exitIndex, len) : places.end;
  places.frame = xFirst(ctx)[ctx->prologueIndex].disp;
  runKind = runNative;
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
