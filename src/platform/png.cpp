// Loading libpng at run time.
#include "platform/png.h"

#include "platform/platform.h"

PngApi png;

const char* platPngLoad() {
  static PlatLibrary lib{"libpng16.so.16", "png_", "the PNG library"};
  // The static lib needs no capture, so the lambda converts to the plain function pointer that
  // platLibraryLoad takes as resolve.
  return platLibraryLoad(&lib, [] {
#define SNAPC_PNG_RESOLVE(name) png.name = reinterpret_cast<decltype(&png_##name)>(platLibrarySymbol(&lib, #name));
    SNAPC_PNG_FUNCTIONS(SNAPC_PNG_RESOLVE)
#undef SNAPC_PNG_RESOLVE
  });
}
