#include "twin.h"
// Collatz sequences: the steps of 27, and the start below 10000 with the
// longest sequence, with the step counts of the first ten starts.
int n, x, steps, best, bestStart;

void aMain() {
  regVar(0, x, steps);
  x = 27;
  steps = 0;
  for (; x != 1;) {
    if (x & 1) {
      x = 3 * x + 1;
    } else {
      x = x >> 1;
    }
    steps++;
  }
  printf("27 takes %lld steps\n", steps);

  best = 0;
  bestStart = 0;
  for (n = 1; n < 10000; n++) {
    x = n;
    steps = 0;
  step:
    if (x == 1) goto finished;
    if (x % 2 == 0) {
      x = x / 2;
    } else {
      x = 3 * x + 1;
    }
    steps++;
    goto step;
  finished:
    if (n <= 10) {
      printf("%lld ", steps);
    }
    if (steps > best) {
      best = steps;
      bestStart = n;
    }
  }
  printf("\nlongest below 10000: %lld with %lld steps\n", bestStart, best);
}
