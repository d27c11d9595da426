// The window thread on SDL2: it initialises the video subsystem only once a
// program opens a window, creates the window with a streaming texture, shows
// the pixel buffer on expose and on request, turns key and text events into
// key-ring entries, and marks the window closed when the user closes it. The
// main thread reaches it only through aWinStart, aWinRedraw and the fields of
// the shared record.
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/sdl.h"
#include "runtime/runtime.h"

constexpr int kOpenTimeoutMs = 5000;  // a slow display still gets its window; the program goes on

struct KeyMapRow {
  SDL_Keycode key;  // SDL key code of a key-down event
  int32_t entry;    // key-ring entry it adds
};

// Keys that add an entry; every other key adds nothing (characters come from text input).
constexpr KeyMapRow kKeyMap[] = {
    {SDLK_BACKSPACE, 8},       // Backspace
    {SDLK_TAB, 9},             // Tab
    {SDLK_RETURN, 10},         // Enter
    {SDLK_KP_ENTER, 10},       // keypad Enter
    {SDLK_ESCAPE, 27},         // Escape
    {SDLK_PAGEUP, 0x1020},     // Page Up
    {SDLK_PAGEDOWN, 0x1021},   // Page Down
    {SDLK_END, 0x1022},        // End
    {SDLK_HOME, 0x1023},       // Home
    {SDLK_LEFT, 0x1024},       // Left
    {SDLK_RIGHT, 0x1025},      // Right
    {SDLK_UP, 0x1026},         // Up
    {SDLK_DOWN, 0x1027},       // Down
    {SDLK_INSERT, 0x1028},     // Insert
    {SDLK_DELETE, 0x1029},     // Delete
};

// What the window thread holds besides the shared record.
struct Screen {
  SDL_Window* window;      // null until created
  SDL_Renderer* renderer;  // draws the texture into the window
  SDL_Texture* texture;    // width x height, XRGB8888, streaming
};

// The answer of the window thread to aWinStart. Never destroyed: after a
// timed-out start the thread may still answer while the process exits.
struct OpenAnswer {
  std::mutex mutex;
  std::condition_variable done;
  int result;        // 0 pending, 1 made, -1 failed
  char reason[256];  // why it failed
};
static OpenAnswer& openAnswer = *new OpenAnswer{};

// Event types of the system's own: a redraw request, and the one after it, a close request.
static std::atomic<uint32_t> redrawEvent{static_cast<uint32_t>(-1)};
static std::atomic<bool> redrawPending[kWindowSlots];  // one queued request is enough

static void reportOpen(int result, const char* reason = "") {
  std::lock_guard<std::mutex> lock(openAnswer.mutex);
  snprintf(openAnswer.reason, sizeof openAnswer.reason, "%s", reason);
  openAnswer.result = result;
  openAnswer.done.notify_all();
}

// The software renderer: the pixel buffer is small, and no GL driver is loaded
// whose exit handlers could run while this thread still presents a frame.
static bool makeTexture(Screen* s, int width, int height) {
  s->renderer = sdl.CreateRenderer(s->window, -1, SDL_RENDERER_SOFTWARE);
  if (!s->renderer) return false;
  s->texture =
      sdl.CreateTexture(s->renderer, SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
  return s->texture != nullptr;
}

// The drivers of the displays this environment names, or null for none.
// Only drivers that show a window someone can see and type into: without a
// display SDL would fall back to an offscreen driver, and a program waiting
// for a key would wait for ever. Asking only for a display that is named also
// keeps a display library from printing its own complaints on a headless machine.
static const char* displayDrivers() {
  bool x11 = getenv("DISPLAY") != nullptr, wayland = getenv("WAYLAND_DISPLAY") != nullptr;
  if (x11 && wayland) return "x11,wayland";
  if (x11) return "x11";
  return wayland ? "wayland" : nullptr;
}

static bool openScreen(AWindow* w, Screen* s) {
  sdl.SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // Ctrl-C keeps ending the console
  if (!getenv("SDL_VIDEODRIVER")) {  // which still overrides the choice
    const char* drivers = displayDrivers();
    if (!drivers) return false;
    sdl.SetHint(SDL_HINT_VIDEODRIVER, drivers);
  }
  if (sdl.InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  if (redrawEvent.load(std::memory_order_acquire) == static_cast<uint32_t>(-1)) {  // once: a later window reuses them
    Uint32 type = sdl.RegisterEvents(2);
    if (type == static_cast<Uint32>(-1)) return false;
    redrawEvent.store(type, std::memory_order_release);
  }
  // Hidden until it can show the buffer: nothing half made appears on screen.
  s->window = sdl.CreateWindow(w->name, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w->width, w->height,
                               SDL_WINDOW_HIDDEN);
  if (!s->window || !makeTexture(s, w->width, w->height)) return false;
  sdl.ShowWindow(s->window);
  return true;
}

// Why openScreen failed: no display named at all, or what SDL says.
static const char* openFailure() {
  if (!getenv("SDL_VIDEODRIVER") && !displayDrivers()) return "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
  return sdl.GetError();
}

static void closeScreen(Screen* s) {
  if (s->texture) sdl.DestroyTexture(s->texture);
  if (s->renderer) sdl.DestroyRenderer(s->renderer);
  if (s->window) sdl.DestroyWindow(s->window);
}

static void present(Screen* s, const AWindow* w) {
  sdl.UpdateTexture(s->texture, nullptr, w->pixels, w->width * 4);
  sdl.RenderCopy(s->renderer, s->texture, nullptr, nullptr);
  sdl.RenderPresent(s->renderer);
}

static int32_t keyEntry(SDL_Keycode key) {
  for (const KeyMapRow& row : kKeyMap)
    if (row.key == key) return row.entry;
  return 0;
}

// Serves events until the user closes the window or the main thread asks for
// the close. SDL's quit event, which follows the close of the last window, is
// no close of its own: one left over from an earlier window must not close the next.
static void eventLoop(AWindow* w, Screen* s) {
  SDL_Event e;
  uint32_t redraw = redrawEvent.load(std::memory_order_acquire);
  while (sdl.WaitEvent(&e)) {
    if (e.type == redraw) {
      redrawPending[w->slot].store(false, std::memory_order_release);
      present(s, w);
      continue;
    }
    if (e.type == redraw + 1 && e.user.data1 == w) return;  // a request left for an earlier window is no close
    switch (e.type) {
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) return;
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED) present(s, w);
        break;
      case SDL_KEYDOWN:
        if (int32_t entry = keyEntry(e.key.keysym.sym); entry && w->keyInput > 0) aKeyPush(w, entry);
        break;
      case SDL_TEXTINPUT:
        for (const char* p = e.text.text; *p; p++)
          if (*p >= 32 && *p <= 126 && w->keyInput > 0) aKeyPush(w, *p);
        break;
      default:
        break;
    }
  }
}

// An SDL thread, so that SDL frees its per-thread state when it ends.
static int SDLCALL windowThread(void* data) {
  AWindow* w = static_cast<AWindow*>(data);
  Screen s{};
  if (!openScreen(w, &s)) {
    std::string reason = openFailure();  // copied before SDL_Quit frees it
    closeScreen(&s);
    sdl.Quit();
    aWindowClosed(w);  // after a timed-out start, the polls end the process
    reportOpen(-1, reason.c_str());
    return 0;
  }
  sdl.StartTextInput();
  w->hwnd.store(s.window, std::memory_order_release);
  hwndTable[w->slot].store(s.window, std::memory_order_release);
  present(&s, w);
  reportOpen(1);
  eventLoop(w, &s);
  // Where the close ends the process, its exit frees the window: tearing the
  // renderer down before the console releases the thread would race with that exit.
  sdl.HideWindow(s.window);
  aWindowUserClosed(w);
  closeScreen(&s);
  aWindowRetired(w);
  return 0;
}

const char* aWinStart(AWindow* w) {
  if (const char* failure = platSdlLoad()) return failure;
  std::unique_lock<std::mutex> lock(openAnswer.mutex);
  openAnswer.result = 0;
  // Ctrl-C goes to the main thread, whose code it stops: the window thread
  // (and what SDL starts from it) never takes SIGINT.
  sigset_t interrupt, before;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  pthread_sigmask(SIG_BLOCK, &interrupt, &before);
  SDL_Thread* thread = sdl.CreateThread(windowThread, "snapc window", w);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (!thread) return "the window thread could not be started";
  sdl.DetachThread(thread);
  openAnswer.done.wait_for(lock, std::chrono::milliseconds(kOpenTimeoutMs), [] { return openAnswer.result != 0; });
  return openAnswer.result >= 0 ? nullptr : openAnswer.reason;
}

void aWinClose(AWindow* w) {
  SDL_Event e{};
  e.type = redrawEvent.load(std::memory_order_acquire) + 1;
  e.user.data1 = w;
  sdl.PushEvent(&e);
}

void aWinRedraw(AWindow* w) {
  if (redrawPending[w->slot].exchange(true, std::memory_order_acq_rel)) return;
  SDL_Event e{};
  e.type = redrawEvent.load(std::memory_order_acquire);
  if (sdl.PushEvent(&e) != 1) redrawPending[w->slot].store(false, std::memory_order_release);
}
