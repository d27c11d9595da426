#include "twin.h"
// Division and remainder by constant divisors (powers of two, small odd and
// even numbers, divisors past 32 bits, 2^62 and the largest number, the
// latter made by folding inside the loop) for dividends of both signs, the
// extremes included: the first dividends in full, then the sums of the
// quotients and of the remainders and a hash over all of them.
int k, x, y, q, r, d, sq, sr, h, lowest, highest;

void aMain() {
  lowest = 65536;
  lowest = lowest * lowest * lowest * 32768;
  highest = lowest - 1;
  h = 0;
  sq = 0;
  sr = 0;
  x = 1234567;
  for (k = 0; k < 400; k++) {
    x = x * 1103515245 + 12345;
    x = x * x + k;
    y = x >> (k % 64);
    if (k == 1) {
      y = lowest;
    }
    if (k == 2) {
      y = highest;
    }
    if (k == 3) {
      y = -1;
    }
    if (k < 4) {
      printf("%lld: %lld %lld ", y, y / 7, y % 7);
      printf("%lld %lld ", y / 10, y % 10);
      printf("%lld %lld\n", y / 16, y % 16);
    }
    q = y / 2; r = y % 2; sq = sq + q; sr = sr + r; h = h * 31 + q + r;
    q = y / 3; r = y % 3; sq = sq + q; sr = sr + r; h = h * 31 + q + r;
    q = y / 7; r = y % 7; sq = sq + q; sr = sr + r; h = h * 31 + q + r;
    q = y / 10; r = y % 10; sq = sq + q; sr = sr + r; h = h * 31 + q + r;
    q = y / 16; r = y % 16; sq = sq + q; sr = sr + r; h = h * 31 + q + r;
    q = y / 641; r = y % 641; sq = sq + q; sr = sr + r; h = h * 31 + q + r;
    q = y / 65536; r = y % 65536; sq = sq + q; sr = sr + r; h = h * 31 + q + r;
    q = y / 1000000007; r = y % 1000000007; sq = sq + q; sr = sr + r; h = h * 31 + q + r;
    d = 65536; d = d * 32768;
    q = y / d; r = y % d; sq = sq + q; sr = sr + r; h = h * 31 + q + r;
    d = 65536; d = d * d + 1;
    q = y / d; r = y % d; sq = sq + q; sr = sr + r; h = h * 31 + q + r;
    d = 55109; d = d * 55109 + 1612;
    q = y / d; r = y % d; sq = sq + q; sr = sr + r; h = h * 31 + q + r;
    d = 65536; d = d * d * d * 16384;
    q = y / d; r = y % d; sq = sq + q; sr = sr + r; h = h * 31 + q + r;
    d = 65536; d = d * d * d * 32768 - 1;
    q = y / d; r = y % d; sq = sq + q; sr = sr + r; h = h * 31 + q + r;
  }
  printf("%lld %lld %lld\n", sq, sr, h);
}
