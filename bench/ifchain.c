#include "twin.h"
// A string of if / else if tests on 20,000,000 pseudo-random values from 0 to
// 15 (the top bits of a 31-bit linear congruential generator), each class
// adding to its own sum; prints the sums.
int i, x, v, s0, s1, s2, s3, s4, s5;

void aMain() {
  x = 1;
  for (i = 0; i < 20000000; i++) {
    x = (x * 69069 + 1) & 2147483647;
    v = (x >> 27) & 15;
    if (v == 0) {
      s0 = s0 + 1;
    } else if (v == 1) {
      s1 = s1 + i;
    } else if (v < 4) {
      s2 = s2 + v;
    } else if (v == 7) {
      s3 = s3 + 7;
    } else if (v > 12) {
      s4 = s4 + v - 12;
    } else {
      s5 = s5 + 1;
    }
  }
  printf("%lld %lld %lld ", s0, s1 % 1000000007, s2);
  printf("%lld %lld %lld\n", s3, s4, s5);
}
