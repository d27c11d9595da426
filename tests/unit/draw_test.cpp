// Drawing primitives and the font, on pixel buffers of windows that no thread
// shows: exact pixel sets, clipping, and the built-ins before any window.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "test_process.h"

namespace {

constexpr uint32_t kBlank = 0xDEADBEEF;  // what a canvas holds before drawing
constexpr uint32_t kGuard = 0x5A5A5A5A;  // words around the buffer that nothing may touch
constexpr int kGuardWords = 64;
constexpr uint32_t kInk = 0x00FF8000;

// A window record over a guarded pixel buffer; it is curWindow while it lives.
struct Canvas {
  AWindow win{};
  std::vector<uint32_t> store;

  Canvas(int width, int height) : store(static_cast<size_t>(width) * height + 2 * kGuardWords, kGuard) {
    win.width = width;
    win.height = height;
    win.pixels = store.data() + kGuardWords;
    std::fill(win.pixels, win.pixels + width * height, kBlank);
    curWindow = &win;
  }
  ~Canvas() {
    curWindow = nullptr;
    for (int i = 0; i < kGuardWords; i++) {
      EXPECT_EQ(store[i], kGuard) << "written before the buffer";
      EXPECT_EQ(store[store.size() - 1 - i], kGuard) << "written past the buffer";
    }
  }
  uint32_t at(int x, int y) const { return win.pixels[x + y * win.width]; }
};

// The pixels set to kInk, as "x,y" items, for readable failures.
std::string inked(const Canvas& c) {
  std::string s;
  for (int y = 0; y < c.win.height; y++)
    for (int x = 0; x < c.win.width; x++)
      if (c.at(x, y) == kInk) s += std::to_string(x) + "," + std::to_string(y) + " ";
  return s;
}

// Draws at (x, y) on a small canvas and at (x + m, y + m) on one with a margin
// m wide enough for the whole figure: clipping must leave the small canvas
// equal to the matching part of the large one.
void expectClipsLikeUnclipped(const std::function<void(int64_t, int64_t)>& draw, int64_t x, int64_t y) {
  constexpr int kW = 12, kH = 10, kMargin = 40;
  std::vector<uint32_t> whole;
  {
    Canvas big(kW + 2 * kMargin, kH + 2 * kMargin);
    draw(x + kMargin, y + kMargin);
    for (int py = 0; py < kH; py++)
      for (int px = 0; px < kW; px++) whole.push_back(big.at(px + kMargin, py + kMargin));
  }
  Canvas small(kW, kH);
  draw(x, y);
  for (int py = 0; py < kH; py++)
    for (int px = 0; px < kW; px++)
      ASSERT_EQ(small.at(px, py), whole[py * kW + px]) << "pixel " << px << "," << py << " drawn at " << x << "," << y;
}

// A copy of the array (or string literal) in program memory, as a program passes it.
template <typename T, size_t N>
int64_t addr(const T (&a)[N]) {
  return testProgCopy(a, sizeof a);
}

TEST(DrawTest, Rgb8PacksWithoutMaskingAndWidensWithSign) {
  struct { int64_t r, g, b, expected; } cases[] = {
      {255, 128, 0, 0xFF8000},
      {0, 256, 0, 0x010000},
      {1, 2, 3, 0x010203},
      {0xFF00, 0, 0, -16777216},  // 0xFF000000 as a signed 32-bit value
      {0x1000000FF, 0, 0, 0xFF0000},
  };
  for (const auto& c : cases) EXPECT_EQ(_sub_aRgb8(c.r, c.g, c.b), c.expected) << c.r << "," << c.g << "," << c.b;
}

TEST(DrawTest, SetAndGetPixelInsideAndOutside) {
  Canvas c(8, 6);
  _sub_aSetPix0(7, 5, 0xFF000001);
  EXPECT_EQ(c.at(7, 5), 0xFF000001u);
  EXPECT_EQ(_sub_aGetPix(7, 5), static_cast<int32_t>(0xFF000001));
  for (auto [x, y] : {std::pair{-1, 0}, {8, 0}, {0, 6}, {0, -1}, {7, 6}}) {
    _sub_aSetPix0(x, y, kInk);
    EXPECT_EQ(_sub_aGetPix(x, y), 0) << x << "," << y;
  }
  _sub_aSetPix0(int64_t{1} << 32, 0, kInk);  // the low 32 bits: pixel (0, 0)
  EXPECT_EQ(inked(c), "0,0 ");
}

TEST(DrawTest, FillRectSetsExactlyItsPixels) {
  Canvas c(16, 24);
  _sub_aFilRct0(3, 2, 10, 20, kInk);
  EXPECT_EQ(inked(c), "10,20 11,20 12,20 10,21 11,21 12,21 ");
}

TEST(DrawTest, FillRectClipsAndIgnoresEmptySizes) {
  auto rect = [](int64_t w, int64_t h) {
    return [w, h](int64_t x, int64_t y) { _sub_aFilRct0(w, h, x, y, kInk); };
  };
  for (auto [x, y] : {std::pair{-2, -3}, {9, 7}, {-20, 0}, {0, 30}, {5, 4}}) expectClipsLikeUnclipped(rect(6, 5), x, y);
  Canvas c(8, 8);
  for (auto [w, h] : {std::pair{0, 3}, {3, 0}, {-2, 3}, {3, -2}}) _sub_aFilRct0(w, h, 1, 1, kInk);
  _sub_aFilRct0(INT_MAX, INT_MAX, INT_MAX, INT_MAX, kInk);
  _sub_aFilRct0(INT_MAX, 2, INT_MIN, 0, kInk);  // reaches no column of the buffer
  EXPECT_EQ(inked(c), "");
  _sub_aFilRct0(INT_MAX, 1, -5, 7, kInk);
  EXPECT_EQ(inked(c), "0,7 1,7 2,7 3,7 4,7 5,7 6,7 7,7 ");
}

// The oval rule computed here on its own, for comparison.
std::string ovalPixels(int w, int h, int x, int y) {
  double a = (w - 1) * 0.5, b = (h - 1) * 0.5;
  double r = (a + 0.5) * (b + 0.5) - 0.1;
  std::string s;
  for (int i = 0; i < h; i++)
    for (int j = 0; j < w; j++) {
      double dx = (j - a) * b, dy = (i - b) * a;
      if (!(dx * dx + dy * dy > r * r)) s += std::to_string(x + j) + "," + std::to_string(y + i) + " ";
    }
  return s;
}

TEST(DrawTest, FillOvalFollowsTheRuleForEveryBoxUpTo10) {
  for (int w = 1; w <= 10; w++)
    for (int h = 1; h <= 10; h++) {
      Canvas c(16, 16);
      _sub_aFilOvl0(w, h, 2, 3, kInk);
      // inked() lists by rows, like ovalPixels
      EXPECT_EQ(inked(c), ovalPixels(w, h, 2, 3)) << w << "x" << h;
    }
}

TEST(DrawTest, FillOvalShapes) {
  auto unset = [](int side) {
    Canvas c(side, side);
    _sub_aFilOvl0(side, side, 0, 0, kInk);
    std::string s;
    for (int y = 0; y < side; y++)
      for (int x = 0; x < side; x++)
        if (c.at(x, y) != kInk) s += std::to_string(x) + "," + std::to_string(y) + " ";
    return s;
  };
  for (int side = 1; side <= 6; side++) EXPECT_EQ(unset(side), "") << side;
  EXPECT_EQ(unset(7), "0,0 6,0 0,6 6,6 ");
  EXPECT_EQ(unset(10), "0,0 1,0 8,0 9,0 0,1 9,1 0,8 9,8 0,9 1,9 8,9 9,9 ");
}

TEST(DrawTest, FillOvalClips) {
  auto oval = [](int64_t x, int64_t y) { _sub_aFilOvl0(10, 9, x, y, kInk); };
  for (auto [x, y] : {std::pair{-4, -3}, {7, 5}, {-9, 2}, {11, 9}}) expectClipsLikeUnclipped(oval, x, y);
  Canvas c(4, 4);
  _sub_aFilOvl0(2000000000, 2000000000, -1000000000, -1000000000, kInk);  // only the visible part is tested
  EXPECT_EQ(c.at(0, 0), kInk);
}

// The glyph of code `ch` as drawn at (x0, y0) with kInk on 0.
void expectGlyph(const Canvas& c, int x0, int y0, int ch) {
  for (int r = 0; r < 16; r++)
    for (int col = 0; col < 8; col++) {
      uint32_t want = (kFont8x16[ch - 32][r] >> (7 - col)) & 1 ? kInk : 0;
      ASSERT_EQ(c.at(x0 + col, y0 + r), want) << "glyph " << ch << " row " << r << " column " << col;
    }
}

TEST(DrawTest, TextPaintsWholeCells) {
  Canvas c(40, 18);
  _sub_aDrwStr0(0, 0, kInk, 0, addr("AB"));
  expectGlyph(c, 0, 0, 'A');
  expectGlyph(c, 8, 0, 'B');
  for (int i = 0; i < 16; i++) EXPECT_EQ(c.at(16, i), kBlank) << "the third cell is not drawn";
  for (int x = 0; x < 16; x++) EXPECT_EQ(c.at(x, 16), kBlank) << "row 16 is not drawn";

  const char odd[] = {'\n', static_cast<char>(200), 127, 0};
  aDrawText(&c.win, 8, 2, kInk, 0, odd);  // line feed and code 200 are spaces, 127 has a glyph
  expectGlyph(c, 8, 2, ' ');
  expectGlyph(c, 16, 2, ' ');
  expectGlyph(c, 24, 2, 127);
}

TEST(DrawTest, TextClips) {
  auto text = [](int64_t x, int64_t y) { _sub_aDrwStr0(x, y, kInk, 0x123456, addr("W_gy")); };
  for (auto [x, y] : {std::pair{-5, -7}, {6, 3}, {-30, 0}, {0, 9}}) expectClipsLikeUnclipped(text, x, y);
  Canvas c(16, 16);
  _sub_aDrwStr0(INT_MAX - 4, 0, kInk, 0, addr("AAAA"));
  _sub_aDrwStr0(INT_MIN, 0, kInk, 0, addr("AAAA"));
  EXPECT_EQ(inked(c), "");
}

TEST(DrawTest, FontGlyphsOfTheSystemAndFreeBottomRows) {
  struct { char ch; uint8_t rows[16]; } fixed[] = {
      {' ', {0}},
      {'A', {0x00, 0x18, 0x18, 0x18, 0x18, 0x24, 0x24, 0x24, 0x24, 0x7E, 0x42, 0x42, 0x42, 0xE7, 0x00, 0x00}},
      {'0', {0x00, 0x18, 0x24, 0x24, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x24, 0x24, 0x18, 0x00, 0x00}},
      {'_', {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFE, 0x00}},
      {'~', {0x00, 0x72, 0x8C}},
  };
  for (const auto& g : fixed) EXPECT_EQ(memcmp(kFont8x16[g.ch - 32], g.rows, 16), 0) << g.ch;
  const std::string below = "_,;Qgjpqy";  // the underline and the glyphs that reach below the baseline
  for (int ch = 32; ch < 128; ch++) {
    if (below.find(static_cast<char>(ch)) != std::string::npos) continue;
    EXPECT_EQ(kFont8x16[ch - 32][14] | kFont8x16[ch - 32][15], 0) << "glyph " << ch;
  }
  int houseInk = 0;
  for (uint8_t row : kFont8x16[127 - 32]) houseInk += __builtin_popcount(row);
  EXPECT_GT(houseInk, 10) << "127 has a glyph of its own";
}

TEST(DrawTest, GprintDecFormatsFieldWidths) {
  struct { int64_t width, value; std::string text; } cases[] = {
      {5, 42, "   42"},
      {0, 42, "42"},
      {0, -7, "-7"},
      {-5, 42, "42   "},
      {int64_t{1} << 32 | 4, 0x100000009, "   9"},  // width and value use their low 32 bits
      {1000, 42, std::string(105, ' ') + "42"},  // cut to the 107 characters that fit the buffer
      {INT_MIN, -42, "-42" + std::string(104, ' ')},
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> want;
    {
      Canvas ref(8 * 110, 16);
      aDrawText(&ref.win, 0, 0, kInk, 0, c.text.c_str());
      want.assign(ref.win.pixels, ref.win.pixels + 8 * 110 * 16);
    }
    Canvas got(8 * 110, 16);
    _sub_gprDec(0, 0, c.width, kInk, 0, c.value);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.win.pixels)) << "width " << c.width << " value " << c.value;
  }
}

TEST(DrawTest, BitbltCopiesRowsOfLow32Bits) {
  Canvas c(4, 4);
  const int64_t src[] = {1, 2, 3, int64_t{0x7700000004}};
  _sub_bitblt(2, 2, 1, 1, addr(src));
  EXPECT_EQ(c.at(1, 1), 1u);
  EXPECT_EQ(c.at(2, 1), 2u);
  EXPECT_EQ(c.at(1, 2), 3u);
  EXPECT_EQ(c.at(2, 2), 4u);
  EXPECT_EQ(c.at(3, 1), kBlank);
  EXPECT_EQ(c.at(1, 3), kBlank);
}

TEST(DrawTest, BitbltClipsAndUsesAll64BitsOfItsPosition) {
  int64_t src[35];
  for (int i = 0; i < 35; i++) src[i] = 0x100 + i;
  auto blit = [&src](int64_t x, int64_t y) { _sub_bitblt(7, 5, x, y, addr(src)); };
  for (auto [x, y] : {std::pair{-3, -2}, {8, 7}, {-6, 4}}) expectClipsLikeUnclipped(blit, x, y);
  Canvas c(4, 4);
  _sub_bitblt(2, 2, int64_t{1} << 32, 0, addr(src));  // far to the right, not at x = 0
  _sub_bitblt(2, 2, INT64_MIN, INT64_MIN, addr(src));
  _sub_bitblt(-2, 2, 0, 0, addr(src));
  EXPECT_EQ(c.at(0, 0), kBlank);
}

TEST(DrawTest, NothingHappensBeforeAWindowIsOpened) {
  ASSERT_EQ(curWindow, nullptr);
  const int64_t src[4] = {};
  _sub_aSetPix0(0, 0, kInk);
  _sub_aFilRct0(5, 5, 0, 0, kInk);
  _sub_aFilOvl0(5, 5, 0, 0, kInk);
  _sub_aDrwStr0(0, 0, kInk, 0, addr("A"));
  _sub_gprDec(0, 0, 5, kInk, 0, 42);
  _sub_bitblt(2, 2, 0, 0, addr(src));
  EXPECT_EQ(_sub_aGetPix(0, 0), 0);
}

}  // namespace
