// The graphics window as compiled programs see it: the record and its slots,
// opening, the key ring, waiting, and the polls that end the process once the
// user has closed every window. The window thread itself is platform code
// (window_thread.cpp on SDL2, window_thread_win.cpp on Win32); it only shows
// the buffer and fills the ring.
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "base/base.h"
#include "platform/platform.h"
#include "runtime/runtime.h"

AWindow* windows[kWindowSlots];
std::atomic<void*> hwndTable[kWindowSlots];
AWindow* curWindow;
bool winCloseEnds = true;
void (*aWindowCloseStop)();

constexpr int kWinMaxSide = 4096;                 // the documented limit of either side
constexpr int kRetireTimeoutMs = 5000;            // a window thread that never lets go keeps its record
constexpr const char* kDefaultTitle = "snapc";
constexpr int kRingMask = kKeyRingSize - 1;
constexpr int kPollSliceMs = 64;

static bool isOpen(const AWindow* w) { return w->state.load(std::memory_order_acquire) <= 1; }

void aKeyPush(AWindow* w, int32_t entry) {
  int64_t write = w->ringWrite.load(std::memory_order_relaxed);
  int64_t read = w->ringRead.load(std::memory_order_acquire);
  if (((write - read) & kRingMask) == kRingMask) return;
  w->keyRing[write] = entry;
  w->ringWrite.store((write + 1) & kRingMask, std::memory_order_release);
}

// A sleeping poll wakes up as soon as the window thread reports a close, so
// that the process ends at once instead of at the end of the slice. Never
// destroyed: the window thread may still signal it while the process exits.
struct CloseSignal {
  std::mutex mutex;
  std::condition_variable wake;
};
static CloseSignal& closeSignal = *new CloseSignal;

// True when windows were opened and none is open any more. A window the
// console has forgotten counts for nothing: with none left, none was closed.
static bool allClosed() {
  if (winOpened <= 0) return false;
  bool any = false;
  for (AWindow* w : windows) {
    if (!w) continue;
    if (isOpen(w)) return false;
    any = true;
  }
  return any;
}

void aWindowClosed(AWindow* w) {
  w->state.store(2, std::memory_order_release);
  { std::lock_guard<std::mutex> lock(closeSignal.mutex); }
  closeSignal.wake.notify_all();
}

static void sleepSlice(int ms) {
  std::unique_lock<std::mutex> lock(closeSignal.mutex);
  closeSignal.wake.wait_for(lock, std::chrono::milliseconds(ms), allClosed);
}

void aSleepPoll(int ms) {
  do {
    if (ms < 0) {
      sleepSlice(kPollSliceMs);
    } else if (ms >= kPollSliceMs) {
      sleepSlice(kPollSliceMs);
      ms -= kPollSliceMs;
    } else if (ms > 0) {
      sleepSlice(ms);
      ms = 0;
    }
    if (allClosed()) {
      if (winCloseEnds) aExit(exitCode);
      if (aWindowCloseStop) aWindowCloseStop();
      return;
    }
    if (interruptRequested) return;  // Ctrl-C: the wait gives up, the program stops after it
  } while (ms != 0);
}

void aRefreshWin(AWindow* w) {
  if (isOpen(w) && w->hwnd.load(std::memory_order_acquire)) aWinRedraw(w);
}

void aRefresh(AWindow* w) {
  aSleepPoll(0);
  if (w && w->hwnd.load(std::memory_order_acquire)) {
    aRefreshWin(w);
    return;
  }
  for (int i = 0; i < kWindowSlots; i++)
    if (windows[i] && hwndTable[i].load(std::memory_order_acquire)) aRefreshWin(windows[i]);
}

void aRefreshWait(int ms) {
  aRefresh(nullptr);
  aSleepPoll(ms);
}

int32_t aInkeyWin(AWindow* w, int flags) {
  aSleepPoll(0);
  if (!w) return 0;
  int64_t read = w->ringRead.load(std::memory_order_relaxed);
  if (read == w->ringWrite.load(std::memory_order_acquire)) return 0;
  int32_t e = w->keyRing[read];
  w->lastEvent = e;
  if (flags & 1) w->ringRead.store((read + 1) & kRingMask, std::memory_order_release);
  return (flags & 2) ? e : (e & 0xFFFF);
}

int64_t aWait(int64_t ms) {
  if (ms != -1) {
    if (ms < 0 && !curWindow) return 0;  // no window to wait for: never block for ever
    aRefreshWait(static_cast<int>(ms > INT_MAX ? INT_MAX : ms < INT_MIN ? INT_MIN : ms));
    return 0;
  }
  if (!curWindow) return 0;
  aRefresh(curWindow);
  if (curWindow->offscreen) return 1;  // no key can come: it ends the program as Escape would
  while (!interruptRequested) {
    if (aInkeyWin(curWindow, 1) == 27) return 1;
    aRefreshWait(127);
  }
  return 0;
}

bool aWindowGone() { return curWindow && !isOpen(curWindow); }

void aWindowUserClosed(AWindow* w) {
  aWindowClosed(w);
  std::unique_lock<std::mutex> lock(closeSignal.mutex);
  closeSignal.wake.wait(lock, [w] { return w->released.load(std::memory_order_acquire); });
}

void aWindowRetired(AWindow* w) {
  std::lock_guard<std::mutex> lock(closeSignal.mutex);
  w->retired.store(true, std::memory_order_release);
  closeSignal.wake.notify_all();
}

// The record and its pixels in one table of their own: a running program
// draws into them, and the window thread reads them at any time, so they lie
// apart from the compiler's memory. Pixels start after the record's pages.
constexpr int64_t kWindowRecordBytes = (sizeof(AWindow) + 4095) / 4096 * 4096;

static int64_t windowBytes(int64_t width, int64_t height) { return kWindowRecordBytes + width * height * 4; }

// Gives the record back once its thread has retired; a thread that never does
// keeps it, and its slot, for the life of the process.
static void freeWindow(AWindow* w) {
  int64_t bytes = windowBytes(w->width, w->height);
  w->~AWindow();
  platRunTableFree(reinterpret_cast<uint8_t*>(w), bytes);
}

void aWindowForget() {
  AWindow* w = curWindow;
  if (!w) return;
  curWindow = nullptr;
  if (!w->offscreen) {  // an offscreen window has no thread to let go
    if (isOpen(w)) {
      w->closeAsked.store(true, std::memory_order_release);
      aWinClose(w);
    }
    std::unique_lock<std::mutex> lock(closeSignal.mutex);
    w->released.store(true, std::memory_order_release);
    closeSignal.wake.notify_all();
    bool retired = closeSignal.wake.wait_for(lock, std::chrono::milliseconds(kRetireTimeoutMs),
                                             [w] { return w->retired.load(std::memory_order_acquire); });
    if (!retired) return;
  }
  windows[w->slot] = nullptr;
  hwndTable[w->slot].store(nullptr, std::memory_order_release);
  freeWindow(w);
  // With no window left, none was ever opened, as far as the waits and the exit are concerned.
  for (AWindow* other : windows)
    if (other) return;
  winOpened = -1;
}

// A fresh record: black buffer, empty ring, keys recorded, no handle yet; null
// when there is no memory for it.
static AWindow* newWindow(int width, int height, const char* title) {
  uint8_t* memory = platRunTableAlloc(windowBytes(width, height));
  if (!memory) return nullptr;
  AWindow* w = new (memory) AWindow{};
  snprintf(w->name, sizeof w->name, "%s", title);
  w->width = width;
  w->height = height;
  w->pixels = reinterpret_cast<uint32_t*>(memory + kWindowRecordBytes);
  w->keyInput = 1;
  return w;
}

// The window could not be opened: the design's message, and the program
// counts as failed (argument mode ends with status 1).
static int openFailed(const char* why) {
  puts(why);
  aRunFailed = 1;
  return 1;
}

int aOpenWin(int64_t width, int64_t height, const char* title) {
  if (aWindowGone() && !winCloseEnds) aWindowForget();  // the console's user closed it: a new one opens
  if (curWindow) {
    if (curWindow->width < width || curWindow->height < height) return openFailed("openWin error");
    return 0;
  }
  if (width < 1 || height < 1 || width > kWinMaxSide || height > kWinMaxSide) {
    char why[96];
    snprintf(why, sizeof why, "openWin error : bad size %lld x %lld", static_cast<long long>(width),
             static_cast<long long>(height));
    return openFailed(why);
  }
  if (!title || !*title) title = kDefaultTitle;
  int slot = 0;
  while (slot < kWindowSlots && windows[slot]) slot++;
  if (slot == kWindowSlots) return openFailed("openWin error : no window slot is free");
  AWindow* w = newWindow(static_cast<int>(width), static_cast<int>(height), title);
  if (!w) return openFailed("openWin error : no memory for the window");
  w->slot = slot;
  windows[slot] = w;
  hwndTable[slot].store(nullptr, std::memory_order_release);
  const char* env = getenv("SNAPC_WINDOW");
  w->offscreen = env && strcmp(env, "offscreen") == 0;
  if (!w->offscreen) {
    if (const char* failure = aWinStart(w)) {
      fflush(stdout);
      fprintf(stderr, "aOpenWin: %s: the window is offscreen\n", failure);
      w->offscreen = 1;
      w->state.store(0, std::memory_order_release);  // the thread that failed marked it closed
    }
  }
  if (winOpened < 0) winOpened = 1;
  // Only a window on screen can be closed by the user: an offscreen one is never waited for.
  if (!w->offscreen) aFatalWindowWait = [] { aRefreshWait(-1); };
  curWindow = w;
  aSleepPoll(0);
  return 0;
}

void aWinCloseOffscreen() {
  if (curWindow && curWindow->offscreen) aWindowForget();
}

// A title of 0 (also an empty third argument) is the default title; any other
// value must be a string of the program.
int64_t SNAPC_MSABI _sub_OpnWin(int64_t width, int64_t height, int64_t title) {
  return aOpenWin(width, height, title == 0 ? nullptr : aProgString(title, "aOpenWin"));
}

int64_t SNAPC_MSABI _sub_aInkey(int64_t flags) { return aInkeyWin(curWindow, static_cast<int>(flags)); }

int64_t SNAPC_MSABI _sub_aWait(int64_t ms) { return aWait(ms); }
