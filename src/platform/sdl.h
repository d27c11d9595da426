// The SDL2 library, loaded with dlopen when the first window opens: the library
// and its dependencies cost more to load than the rest of the process.
#pragma once
#include <SDL2/SDL.h>

// The SDL entry points the window thread calls.
#define SNAPC_SDL_FUNCTIONS(X)                                                              \
  X(CreateRenderer) X(CreateTexture) X(CreateThread) X(CreateWindow) X(DestroyRenderer)     \
  X(DestroyTexture) X(DestroyWindow) X(DetachThread) X(GetError) X(HideWindow)              \
  X(InitSubSystem) X(PushEvent) X(Quit) X(RegisterEvents) X(RenderCopy) X(RenderPresent)    \
  X(SetHint) X(ShowWindow) X(StartTextInput) X(UpdateTexture) X(WaitEvent)

struct SdlApi {
#define SNAPC_SDL_POINTER(name) decltype(&SDL_##name) name;
  SNAPC_SDL_FUNCTIONS(SNAPC_SDL_POINTER)
#undef SNAPC_SDL_POINTER
};

extern SdlApi sdl;  // resolved by platSdlLoad; null pointers before

// Loads the library once; null when every entry point is there, else why not.
const char* platSdlLoad();
