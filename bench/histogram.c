#include "twin.h"
// A histogram in 256 bins of 40,000,000 pseudo-random bytes (bits 16 to 23 of
// a 31-bit linear congruential generator); prints a checksum of the bins.
int hist[256];
int i, x, b, sum;

void aMain() {
  x = 12345;
  for (i = 0; i < 40000000; i++) {
    x = (x * 69069 + 1) & 2147483647;
    b = (x >> 16) & 255;
    hist[b] = hist[b] + 1;
  }
  sum = 0;
  for (i = 0; i < 256; i++) {
    sum = (sum * 31 + hist[i]) % 1000000007;
  }
  printf("%lld\n", sum);
}
