#include "twin.h"
// Mandelbrot set in 16.16 fixed point with mul64shr: 1200 x 900 points of the
// square from -2-1.2i to 1+1.2i, at most 256 iterations each; prints the total
// number of iterations.
int px, py, cx, cy, x, y, x2, y2, it, total, four, stepX, stepY;

void aMain() {
  four = 4 * 65536;
  stepX = 3 * 65536 / 1200;
  stepY = 2 * 65536 / 750;
  total = 0;
  for (py = 0; py < 900; py++) {
    cy = py * stepY - 78643;
    for (px = 0; px < 1200; px++) {
      cx = px * stepX - 131072;
      x = 0;
      y = 0;
      for (it = 0; it < 256; it++) {
        x2 = mul64shr(x, x, 16);
        y2 = mul64shr(y, y, 16);
        if (x2 + y2 > four) break;
        y = mul64shr(x, y, 15) + cy;
        x = x2 - y2 + cx;
      }
      total = total + it;
    }
  }
  printf("%lld\n", total);
}
