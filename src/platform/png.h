// libpng, loaded with dlopen when the first picture is made: most runs make
// none, and the library with the compression library it needs would add to
// every start.
#pragma once
#include <png.h>

// The libpng entry points the picture writer calls.
#define SNAPC_PNG_FUNCTIONS(X)                                                              \
  X(create_info_struct) X(create_write_struct) X(destroy_write_struct) X(get_error_ptr)     \
  X(get_io_ptr) X(longjmp) X(set_IHDR) X(set_longjmp_fn) X(set_write_fn) X(write_end)      \
  X(write_info) X(write_row)

struct PngApi {
#define SNAPC_PNG_POINTER(name) decltype(&png_##name) name;
  SNAPC_PNG_FUNCTIONS(SNAPC_PNG_POINTER)
#undef SNAPC_PNG_POINTER
};

extern PngApi png;  // resolved by platPngLoad; null pointers before

// Loads the library once; null when every entry point is there, else why not.
const char* platPngLoad();
