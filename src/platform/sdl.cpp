// Loading SDL2 at run time.
#include "platform/sdl.h"

#include <dlfcn.h>

#include <cstdio>

// Fills a table of SDL function pointers from the shared library on the first call and repeats
// that call's outcome afterwards.
SdlApi sdl;

const char* platSdlLoad() {
  static bool tried;
  // Null after a try means success.
  static const char* failure;
  static char reason[256];
  if (tried) return failure;
  tried = true;
  void* lib = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    // Copied, since a later dl call may overwrite dlerror's text.
    snprintf(reason, sizeof reason, "%s", dlerror());
    return failure = reason;
  }
// The first missing name ends the load, leaving later pointers null.
#define SNAPC_SDL_RESOLVE(name)                                                             \
  sdl.name = reinterpret_cast<decltype(&SDL_##name)>(dlsym(lib, "SDL_" #name));             \
  if (!sdl.name) {                                                                          \
    snprintf(reason, sizeof reason, "SDL_%s missing from the SDL library", #name);          \
    return failure = reason;                                                                \
  }
  SNAPC_SDL_FUNCTIONS(SNAPC_SDL_RESOLVE)
#undef SNAPC_SDL_RESOLVE
  return nullptr;
}
