// The window thread on Win32: it registers the window class, creates the
// window for a client area of the buffer's size, paints the buffer on
// WM_PAINT, turns WM_KEYDOWN and WM_CHAR into key-ring entries, and marks the
// window closed once WM_DESTROY has ended its message loop. The main thread
// reaches it only through aWinStart, aWinRedraw and the fields of the shared record.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "runtime/runtime.h"

constexpr int kOpenTimeoutMs = 5000;  // a slow desktop still gets its window; the program goes on
// One class for every window: a class named after the title would fail for an empty title.
constexpr const char* kClassName = "snapc window";

struct KeyMapRow {
  WPARAM key;     // virtual key of WM_KEYDOWN or WM_SYSKEYDOWN
  int32_t entry;  // key-ring entry it adds
};

// Keys that add an entry; every other key adds nothing (characters come from WM_CHAR).
constexpr KeyMapRow kKeyMap[] = {
    {VK_BACK, 8},          // Backspace
    {VK_TAB, 9},           // Tab
    {VK_RETURN, 10},       // Enter, also on the keypad
    {VK_ESCAPE, 27},       // Escape
    {VK_PRIOR, 0x1020},    // Page Up
    {VK_NEXT, 0x1021},     // Page Down
    {VK_END, 0x1022},      // End
    {VK_HOME, 0x1023},     // Home
    {VK_LEFT, 0x1024},     // Left
    {VK_RIGHT, 0x1025},    // Right
    {VK_UP, 0x1026},       // Up
    {VK_DOWN, 0x1027},     // Down
    {VK_INSERT, 0x1028},   // Insert
    {VK_DELETE, 0x1029},   // Delete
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

static void reportOpen(int result, const char* reason = "") {
  std::lock_guard<std::mutex> lock(openAnswer.mutex);
  snprintf(openAnswer.reason, sizeof openAnswer.reason, "%s", reason);
  openAnswer.result = result;
  openAnswer.done.notify_all();
}

static AWindow* windowOf(HWND hwnd) {
  for (int i = 0; i < kWindowSlots; i++)
    if (windows[i] && hwndTable[i].load(std::memory_order_acquire) == hwnd) return windows[i];
  return nullptr;  // messages sent while the window is being created
}

static int32_t keyEntry(WPARAM key) {
  for (const KeyMapRow& row : kKeyMap)
    if (row.key == key) return row.entry;
  return 0;
}

// The whole buffer as one top-down 32-bit bitmap: its pixels are BGRX in
// memory, which is what an uncompressed 32-bit bitmap holds.
static void paint(HWND hwnd, const AWindow* w) {
  BITMAPINFO bmi{};
  bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bmi.bmiHeader.biWidth = w->width;
  bmi.bmiHeader.biHeight = -w->height;
  bmi.bmiHeader.biPlanes = 1;
  bmi.bmiHeader.biBitCount = 32;
  bmi.bmiHeader.biCompression = BI_RGB;
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(w->width), static_cast<DWORD>(w->height), 0, 0, 0,
                    static_cast<UINT>(w->height), w->pixels, &bmi, DIB_RGB_COLORS);
  EndPaint(hwnd, &ps);
}

static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  AWindow* w = windowOf(hwnd);
  if (!w) return DefWindowProcA(hwnd, msg, wp, lp);
  switch (msg) {
    case WM_PAINT:
      paint(hwnd, w);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      if (int32_t entry = keyEntry(wp)) {
        if (w->keyInput > 0) aKeyPush(w, entry);
        return 0;
      }
      break;
    case WM_CHAR:
      if (wp >= 32 && wp <= 126) {
        if (w->keyInput > 0) aKeyPush(w, static_cast<int32_t>(wp));
        return 0;
      }
      break;
    default:
      break;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

static bool registerClass(HINSTANCE instance) {
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = windowProc;
  wc.hInstance = instance;
  wc.hIcon = static_cast<HICON>(LoadImageA(nullptr, IDI_APPLICATION, IMAGE_ICON, 0, 0, LR_SHARED | LR_DEFAULTSIZE));
  wc.hIconSm = wc.hIcon;
  wc.hCursor = static_cast<HCURSOR>(LoadImageA(nullptr, IDC_ARROW, IMAGE_CURSOR, 0, 0, LR_SHARED | LR_DEFAULTSIZE));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_APPWORKSPACE);
  wc.lpszClassName = kClassName;
  return RegisterClassExA(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// Creates the window, hidden until its handle is known to the window procedure.
static HWND createWindow(const AWindow* w, HINSTANCE instance) {
  RECT outer{0, 0, w->width, w->height};
  AdjustWindowRect(&outer, WS_OVERLAPPEDWINDOW, FALSE);
  return CreateWindowExA(0, kClassName, w->name, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                         outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr, instance, nullptr);
}

static void windowThread(AWindow* w) {
  HINSTANCE instance = GetModuleHandleA(nullptr);
  HWND hwnd = registerClass(instance) ? createWindow(w, instance) : nullptr;
  if (!hwnd) {
    char reason[64];
    snprintf(reason, sizeof reason, "the window could not be created (error %lu)", GetLastError());
    aWindowClosed(w);  // after a timed-out start, the polls end the process
    reportOpen(-1, reason);
    return;
  }
  w->hwnd.store(hwnd, std::memory_order_release);
  hwndTable[w->slot].store(hwnd, std::memory_order_release);
  ShowWindow(hwnd, SW_SHOW);
  UpdateWindow(hwnd);
  reportOpen(1);
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  aWindowUserClosed(w);  // the window is destroyed already: nothing is left to tear down
  aWindowRetired(w);
}

const char* aWinStart(AWindow* w) {
  std::unique_lock<std::mutex> lock(openAnswer.mutex);
  openAnswer.result = 0;
  std::thread(windowThread, w).detach();
  openAnswer.done.wait_for(lock, std::chrono::milliseconds(kOpenTimeoutMs), [] { return openAnswer.result != 0; });
  return openAnswer.result >= 0 ? nullptr : openAnswer.reason;
}

// The default handling of the close destroys the window, which ends the thread's loop.
void aWinClose(AWindow* w) { PostMessageA(static_cast<HWND>(w->hwnd.load(std::memory_order_acquire)), WM_CLOSE, 0, 0); }

// The paint cycle coalesces requests: one pending repaint shows the newest buffer.
void aWinRedraw(AWindow* w) {
  InvalidateRect(static_cast<HWND>(w->hwnd.load(std::memory_order_acquire)), nullptr, FALSE);
}
