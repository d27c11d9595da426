#include "twin.h"
// Integer square roots by Newton's method and by bisection; both must agree
// and satisfy r*r <= n < (r+1)*(r+1). The bisection starts below 2000000 so
// that mid*mid stays within 64 bits.
int n, x, y, lo, hi, mid, i, ok;
int tests[8] = {0, 1, 2, 15, 16, 17, 1000000, 999999999};

void aMain() {
  ok = 1;
  tests[7] = tests[7] * 1000;
  for (i = 0; i < 8; i++) {
    n = tests[i];
    x = n;
    y = (x + 1) / 2;
    for (; y < x;) {
      x = y;
      y = (x + n / x) / 2;
    }
    lo = 0;
    hi = n + 1;
    if (hi > 2000000) {
      hi = 2000000;
    }
    for (; hi - lo > 1;) {
      mid = (lo + hi) / 2;
      if (mid * mid <= n) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    if (x != lo) {
      ok = 0;
    }
    if (x * x > n) {
      ok = 0;
    }
    if ((x + 1) * (x + 1) <= n) {
      ok = 0;
    }
    printf("isqrt(%lld) = %lld\n", n, x);
  }
  printf("checks passed: %lld\n", ok);
}
