// The window as a picture on Windows: GDI+ (loaded at the first picture, so
// that no run that makes none pays for it) encodes the pixels as PNG; the
// buffer's 0x00RRGGBB words are GDI+'s 32-bit RGB format as they stand.
#include <windows.h>
#include <gdiplus.h>

#include <cstdio>
#include <string>

#include "runtime/runtime.h"

namespace {

// GDI+'s PNG encoder.
constexpr CLSID kPngEncoder = {0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};

// The GDI+ entry points the picture writer calls.
struct GdiPlus {
  decltype(&Gdiplus::GdiplusStartup) startup;
  decltype(&Gdiplus::DllExports::GdipCreateBitmapFromScan0) createBitmap;
  decltype(&Gdiplus::DllExports::GdipSaveImageToFile) save;
  decltype(&Gdiplus::DllExports::GdipDisposeImage) dispose;
};

template <typename Fn>
bool resolve(HMODULE lib, const char* name, Fn* fn) {
  *fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(lib, name)));
  return *fn != nullptr;
}

// GDI+ loaded and started once; null when it cannot be.
const GdiPlus* gdiPlus() {
  static GdiPlus api;
  static bool tried, ready;
  if (tried) return ready ? &api : nullptr;
  tried = true;
  HMODULE lib = LoadLibraryA("gdiplus.dll");
  if (!lib || !resolve(lib, "GdiplusStartup", &api.startup) ||
      !resolve(lib, "GdipCreateBitmapFromScan0", &api.createBitmap) ||
      !resolve(lib, "GdipSaveImageToFile", &api.save) || !resolve(lib, "GdipDisposeImage", &api.dispose))
    return nullptr;
  ULONG_PTR token;
  Gdiplus::GdiplusStartupInput input;
  ready = api.startup(&token, &input, nullptr) == Gdiplus::Ok;
  return ready ? &api : nullptr;
}

}  // namespace

const char* aWinShot(const char* path) {
  static char reason[128];
  if (!curWindow) return "no window has been opened";
  const GdiPlus* gdi = gdiPlus();
  if (!gdi) return "GDI+ could not be started";
  int n = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
  std::wstring wide(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
  MultiByteToWideChar(CP_ACP, 0, path, -1, wide.data(), n);
  const AWindow* w = curWindow;
  Gdiplus::GpBitmap* bitmap = nullptr;
  Gdiplus::Status status = gdi->createBitmap(w->width, w->height, w->width * 4, PixelFormat32bppRGB,
                                             reinterpret_cast<BYTE*>(w->pixels), &bitmap);
  if (status == Gdiplus::Ok) {
    status = gdi->save(bitmap, wide.c_str(), &kPngEncoder, nullptr);
    gdi->dispose(bitmap);
  }
  if (status == Gdiplus::Ok) return nullptr;
  snprintf(reason, sizeof reason, "cannot write %s (GDI+ status %d)", path, static_cast<int>(status));
  return reason;
}
