// Drawing primitives: they write the pixel buffer of curWindow on the main
// thread and leave showing it to the next redraw. Every primitive clips to the
// buffer, and does nothing before a window has been opened.
#include <cstdio>

#include "base/base.h"
#include "runtime/runtime.h"

constexpr int kDecBufSize = 108;               // gprintDec's text buffer
constexpr int kDecMaxWidth = kDecBufSize - 1;  // widest field that fits with its terminator

// The range [*first, *end) of offsets j in [0, len) with 0 <= pos + j < limit;
// false when it is empty. Wide arithmetic: pos and len may be any 64-bit values.
static bool clipSpan(int64_t pos, int64_t len, int64_t limit, int64_t* first, int64_t* end) {
  __int128 lo = pos < 0 ? -static_cast<__int128>(pos) : 0;
  __int128 hi = static_cast<__int128>(limit) - pos;
  if (hi > len) hi = len;
  if (lo >= hi) return false;
  *first = static_cast<int64_t>(lo);
  *end = static_cast<int64_t>(hi);
  return true;
}

int64_t SNAPC_MSABI _sub_aRgb8(int64_t r, int64_t g, int64_t b) {
  uint32_t c = static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
  return static_cast<int32_t>(c);
}

int64_t SNAPC_MSABI _sub_aSetPix0(int64_t x, int64_t y, int64_t c) {
  AWindow* w = curWindow;
  int32_t px = low32(x), py = low32(y);
  if (w && px >= 0 && px < w->width && py >= 0 && py < w->height)
    w->pixels[px + py * w->width] = static_cast<uint32_t>(c);
  return 0;
}

int64_t SNAPC_MSABI _sub_aGetPix(int64_t x, int64_t y) {
  const AWindow* w = curWindow;
  int32_t px = low32(x), py = low32(y);
  if (!w || px < 0 || px >= w->width || py < 0 || py >= w->height) return 0;
  return static_cast<int32_t>(w->pixels[px + py * w->width]);
}

int64_t SNAPC_MSABI _sub_aFilRct0(int64_t width, int64_t height, int64_t x, int64_t y, int64_t c) {
  AWindow* w = curWindow;
  int32_t px = low32(x), py = low32(y);
  int64_t j0, j1, i0, i1;
  if (!w || !clipSpan(px, low32(width), w->width, &j0, &j1) || !clipSpan(py, low32(height), w->height, &i0, &i1))
    return 0;
  for (int64_t i = i0; i < i1; i++) {
    uint32_t* row = w->pixels + (py + i) * w->width;
    for (int64_t j = j0; j < j1; j++) row[px + j] = static_cast<uint32_t>(c);
  }
  return 0;
}

// The ellipse inscribed in the box; the test runs once per visible pixel of it.
int64_t SNAPC_MSABI _sub_aFilOvl0(int64_t width, int64_t height, int64_t x, int64_t y, int64_t c) {
  AWindow* w = curWindow;
  int32_t bw = low32(width), bh = low32(height), px = low32(x), py = low32(y);
  int64_t j0, j1, i0, i1;
  if (!w || !clipSpan(px, bw, w->width, &j0, &j1) || !clipSpan(py, bh, w->height, &i0, &i1)) return 0;
  double a = (bw - 1) * 0.5, b = (bh - 1) * 0.5;
  double r = (a + 0.5) * (b + 0.5) - 0.1;
  double r2 = r * r;
  for (int64_t i = i0; i < i1; i++) {
    uint32_t* row = w->pixels + (py + i) * w->width;
    double dy = (static_cast<double>(i) - b) * a;
    for (int64_t j = j0; j < j1; j++) {
      double dx = (static_cast<double>(j) - a) * b;
      if (dx * dx + dy * dy <= r2) row[px + j] = static_cast<uint32_t>(c);
    }
  }
  return 0;
}

void aDrawText(AWindow* w, int x, int y, int32_t fg, int32_t bg, const char* text) {
  if (!w) return;
  int64_t i0, i1;
  if (!clipSpan(y, 16, w->height, &i0, &i1)) return;
  for (int64_t cx = x; *text && cx < w->width; text++, cx += 8) {
    int64_t j0, j1;
    if (!clipSpan(cx, 8, w->width, &j0, &j1)) continue;
    signed char code = static_cast<signed char>(*text);
    const uint8_t* glyph = kFont8x16[(code >= 32 ? code : 32) - 32];  // 127 is a glyph; 128 and up are negative
    for (int64_t r = i0; r < i1; r++) {
      uint32_t* row = w->pixels + (y + r) * w->width;
      for (int64_t j = j0; j < j1; j++) row[cx + j] = static_cast<uint32_t>(((glyph[r] >> (7 - j)) & 1) ? fg : bg);
    }
  }
}

int64_t SNAPC_MSABI _sub_aDrwStr0(int64_t x, int64_t y, int64_t fg, int64_t bg, int64_t text) {
  aDrawText(curWindow, low32(x), low32(y), low32(fg), low32(bg), aProgString(text, "aDrawStr0"));
  return 0;
}

// "%*d" into the 108-character buffer; a wider field is cut to what fits.
int64_t SNAPC_MSABI _sub_gprDec(int64_t x, int64_t y, int64_t width, int64_t fg, int64_t bg, int64_t v) {
  int32_t field = low32(width);
  if (field > kDecMaxWidth) field = kDecMaxWidth;
  if (field < -kDecMaxWidth) field = -kDecMaxWidth;
  char text[kDecBufSize];
  snprintf(text, sizeof text, "%*d", field, low32(v));
  aDrawText(curWindow, low32(x), low32(y), low32(fg), low32(bg), text);
  return 0;
}

// One 64-bit source element per pixel, row after row; width, height and the
// position use all 64 bits. Each visible row's elements must be program memory.
int64_t SNAPC_MSABI _sub_bitblt(int64_t width, int64_t height, int64_t x, int64_t y, int64_t src) {
  AWindow* w = curWindow;
  int64_t j0, j1, i0, i1;
  if (!w || !clipSpan(x, width, w->width, &j0, &j1) || !clipSpan(y, height, w->height, &i0, &i1)) return 0;
  for (int64_t i = i0; i < i1; i++) {
    uint32_t* row = w->pixels + (y + i) * w->width;
    uint64_t line = static_cast<uint64_t>(i) * static_cast<uint64_t>(width);  // wraps as the program's index would
    uint64_t first = static_cast<uint64_t>(src) + (line + static_cast<uint64_t>(j0)) * 8;
    if (!aProgReadable(static_cast<int64_t>(first), (j1 - j0) * 8))
      aRunError("bitblt: invalid pixel array address 0x%llx", static_cast<unsigned long long>(src));
    const int64_t* source = reinterpret_cast<const int64_t*>(first);
    for (int64_t j = j0; j < j1; j++) row[x + j] = static_cast<uint32_t>(source[j - j0]);
  }
  return 0;
}
