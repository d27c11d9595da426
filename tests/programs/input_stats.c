#include "twin.h"
// Reads a count and that many numbers with inputInt, then prints their sum,
// smallest, largest and the numbers in reverse order.
int buf[100];
int n, i, v, sum, lo, hi;

void aMain() {
  n = inputInt();
  sum = 0;
  for (i = 0; i < n; i++) {
    v = inputInt();
    buf[i] = v;
    sum = sum + v;
    if (i == 0) {
      lo = v;
      hi = v;
    }
    if (v < lo) {
      lo = v;
    }
    if (v > hi) {
      hi = v;
    }
  }
  printf("%lld numbers, sum %lld, min %lld, max %lld\n", n, sum, lo, hi);
  for (i = n - 1; i >= 0; i = i - 1) {
    printf("%lld ", buf[i]);
  }
  printf("\n");
}
