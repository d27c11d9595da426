#include "twin.h"
// A small Mandelbrot set in characters, computed in 4.24 fixed point with
// mul64shr; also the total number of iterations as a checksum.
int cx, cy, x, y, x2, y2, it, col, line, total, four, stepX, stepY;

void aMain() {
  four = 4 * 16777216;
  stepX = 16777216 / 16;
  stepY = 16777216 / 8;
  total = 0;
  for (line = 0; line < 21; line++) {
    cy = (line - 10) * stepY;
    for (col = 0; col < 56; col++) {
      cx = (col - 40) * stepX;
      x = 0;
      y = 0;
      for (it = 0; it < 50; it++) {
        x2 = mul64shr(x, x, 24);
        y2 = mul64shr(y, y, 24);
        if (x2 + y2 > four) break;
        y = mul64shr(x, y, 23) + cy;
        x = x2 - y2 + cx;
      }
      total = total + it;
      if (it == 50) {
        printf("#");
      } else if (it > 8) {
        printf("+");
      } else if (it > 3) {
        printf(".");
      } else {
        printf(" ");
      }
    }
    printf("\n");
  }
  printf("iterations: %lld\n", total);
}
