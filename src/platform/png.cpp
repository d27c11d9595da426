// Loading libpng at run time.
#include "platform/png.h"

#include <dlfcn.h>

#include <cstdio>

PngApi png;

const char* platPngLoad() {
  static bool tried;
  static const char* failure;
  static char reason[256];
  if (tried) return failure;
  tried = true;
  void* lib = dlopen("libpng16.so.16", RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    snprintf(reason, sizeof reason, "%s", dlerror());
    return failure = reason;
  }
#define SNAPC_PNG_RESOLVE(name)                                                             \
  png.name = reinterpret_cast<decltype(&png_##name)>(dlsym(lib, "png_" #name));             \
  if (!png.name) {                                                                          \
    snprintf(reason, sizeof reason, "png_%s missing from the PNG library", #name);          \
    return failure = reason;                                                                \
  }
  SNAPC_PNG_FUNCTIONS(SNAPC_PNG_RESOLVE)
#undef SNAPC_PNG_RESOLVE
  return nullptr;
}
