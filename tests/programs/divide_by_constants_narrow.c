#include "twin.h"
// Division and remainder by constant divisors for dividends of both signs
// that stay within 32 bits, so that 32-bit code divides them too: the sums
// of the quotients and of the remainders, and a hash cut to 24 bits.
int k, x, y, q, r, sq, sr, h;

void aMain() {
  h = 0;
  sq = 0;
  sr = 0;
  x = 12345;
  for (k = 0; k < 2000; k++) {
    x = (x * 1103515245 + 12345) & 2147483647;
    y = (x >> (k % 31)) - 1073741824;
    if (k == 1) {
      y = -2147483647 - 1;
    }
    if (k == 2) {
      y = 2147483647;
    }
    q = y / 2; r = y % 2; sq = sq + q; sr = sr + r; h = (h * 31 + q + r) & 16777215;
    q = y / 3; r = y % 3; sq = sq + q; sr = sr + r; h = (h * 31 + q + r) & 16777215;
    q = y / 7; r = y % 7; sq = sq + q; sr = sr + r; h = (h * 31 + q + r) & 16777215;
    q = y / 10; r = y % 10; sq = sq + q; sr = sr + r; h = (h * 31 + q + r) & 16777215;
    q = y / 16; r = y % 16; sq = sq + q; sr = sr + r; h = (h * 31 + q + r) & 16777215;
    q = y / 641; r = y % 641; sq = sq + q; sr = sr + r; h = (h * 31 + q + r) & 16777215;
    q = y / 65536; r = y % 65536; sq = sq + q; sr = sr + r; h = (h * 31 + q + r) & 16777215;
    q = y / 1000000007; r = y % 1000000007; sq = sq + q; sr = sr + r; h = (h * 31 + q + r) & 16777215;
    q = y / 2147483647; r = y % 2147483647; sq = sq + q; sr = sr + r; h = (h * 31 + q + r) & 16777215;
    sq = sq & 16777215;
    sr = sr & 16777215;
  }
  printf("%lld %lld %lld\n", sq, sr, h);
}
