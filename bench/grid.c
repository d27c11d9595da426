#include "twin.h"
// A walk on a 256 x 256 grid that wraps around at its edges: an ant turns
// right on a white cell and left on a black one, flips the cell and steps on,
// 12,000,000 times; prints the number of black cells and where the ant is.
int grid[65536];
int step, x, y, dir, p, black;

void aMain() {
  x = 128;
  y = 128;
  dir = 0;
  for (step = 0; step < 12000000; step++) {
    p = y * 256 + x;
    if (grid[p] == 0) {
      dir = (dir + 1) & 3;
      grid[p] = 1;
    } else {
      dir = (dir + 3) & 3;
      grid[p] = 0;
    }
    if (dir == 0) {
      y = (y + 255) & 255;
    } else if (dir == 1) {
      x = (x + 1) & 255;
    } else if (dir == 2) {
      y = (y + 1) & 255;
    } else {
      x = (x + 255) & 255;
    }
  }
  black = 0;
  for (p = 0; p < 65536; p++) {
    black = black + grid[p];
  }
  printf("%lld %lld %lld\n", black, x, y);
}
