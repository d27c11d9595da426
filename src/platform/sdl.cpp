// Loading SDL2 at run time.
#include "platform/sdl.h"

#include "platform/platform.h"

SdlApi sdl;

const char* platSdlLoad() {
  static PlatLibrary lib{"libSDL2-2.0.so.0", "SDL_", "the SDL library"};
  return platLibraryLoad(&lib, [] {
// The cast takes each pointer's type from SDL's own declaration; decltype evaluates nothing, so
// this needs no link-time SDL symbol.
#define SNAPC_SDL_RESOLVE(name) sdl.name = reinterpret_cast<decltype(&SDL_##name)>(platLibrarySymbol(&lib, #name));
    SNAPC_SDL_FUNCTIONS(SNAPC_SDL_RESOLVE)
#undef SNAPC_SDL_RESOLVE
  });
}
