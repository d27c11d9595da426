// The window as a picture on Windows: GDI+ encodes the pixels as PNG (the
// buffer's 0x00RRGGBB words are GDI+'s 32-bit RGB format as they stand).
#include <windows.h>
#include <gdiplus.h>

#include <cstdio>
#include <string>

#include "runtime/runtime.h"

// GDI+'s PNG encoder.
constexpr CLSID kPngEncoder = {0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};

const char* aWinShot(const char* path) {
  static char reason[128];
  if (!curWindow) return "no window has been opened";
  static ULONG_PTR token;
  Gdiplus::GdiplusStartupInput input;
  if (!token && Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) {
    token = 0;
    return "GDI+ could not be started";
  }
  int n = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
  std::wstring wide(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
  MultiByteToWideChar(CP_ACP, 0, path, -1, wide.data(), n);
  const AWindow* w = curWindow;
  Gdiplus::GpBitmap* bitmap = nullptr;
  Gdiplus::Status status = Gdiplus::DllExports::GdipCreateBitmapFromScan0(
      w->width, w->height, w->width * 4, PixelFormat32bppRGB, reinterpret_cast<BYTE*>(w->pixels), &bitmap);
  if (status == Gdiplus::Ok) {
    status = Gdiplus::DllExports::GdipSaveImageToFile(bitmap, wide.c_str(), &kPngEncoder, nullptr);
    Gdiplus::DllExports::GdipDisposeImage(bitmap);
  }
  if (status == Gdiplus::Ok) return nullptr;
  snprintf(reason, sizeof reason, "cannot write %s (GDI+ status %d)", path, static_cast<int>(status));
  return reason;
}
