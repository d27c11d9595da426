#include "twin.h"
// Mandelbrot set in 4.24 fixed point with mul64shr: 1000 x 750 points of the
// square from -2-1.2i to 1+1.2i, at most 256 iterations each; prints the total
// number of iterations.
int px, py, cx, cy, x, y, x2, y2, it, total, four, stepX, stepY;

void aMain() {
  four = 4 * 16777216;
  stepX = 3 * 16777216 / 1000;
  stepY = 2 * 16777216 / 625;
  total = 0;
  for (py = 0; py < 750; py++) {
    cy = py * stepY - 20132659;
    for (px = 0; px < 1000; px++) {
      cx = px * stepX - 33554432;
      x = 0;
      y = 0;
      for (it = 0; it < 256; it++) {
        x2 = mul64shr(x, x, 24);
        y2 = mul64shr(y, y, 24);
        if (x2 + y2 > four) break;
        y = mul64shr(x, y, 23) + cy;
        x = x2 - y2 + cx;
      }
      total = total + it;
    }
  }
  printf("%lld\n", total);
}
