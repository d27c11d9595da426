#include "twin.h"
// Collatz sequences of every start below 600,000: prints the total number
// of steps and the start with the longest sequence.
int n, x, steps, total, best, bestStart;

void aMain() {
  total = 0;
  best = 0;
  bestStart = 0;
  for (n = 1; n < 600000; n++) {
    x = n;
    steps = 0;
    for (; x != 1;) {
      if (x & 1) {
        x = 3 * x + 1;
      } else {
        x = x >> 1;
      }
      steps++;
    }
    total = total + steps;
    if (steps > best) {
      best = steps;
      bestStart = n;
    }
  }
  printf("%lld %lld %lld\n", total, bestStart, best);
}
