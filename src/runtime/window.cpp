// STUB: replaced by the window, key ring and waits.
#include "runtime/runtime.h"
AWindow* windows[kWindowSlots];
std::atomic<void*> hwndTable[kWindowSlots];
AWindow* curWindow;
void aRefresh(AWindow*) {}
void aRefreshWait(int) {}
void aSleepPoll(int) {}
