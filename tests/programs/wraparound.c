#include "twin.h"
// Two's-complement wrap-around of 64-bit values: past the largest value,
// below the smallest, in products, and in a multiplicative hash.
int max, min, x, h, i;

void aMain() {
  max = 32768;
  max = max * 65536 * 65536 * 65536 - 1;
  min = -max - 1;
  printf("max = %lld\nmin = %lld\n", max, min);
  x = max + 1;
  printf("max + 1 = %lld\n", x);
  x = min - 1;
  printf("min - 1 = %lld\n", x);
  x = -min;
  printf("-min = %lld\n", x);
  x = max * 2;
  printf("max * 2 = %lld\n", x);
  x = max * max;
  printf("max * max = %lld\n", x);
  x = min * -1;
  printf("min * -1 = %lld\n", x);

  h = 1469598103;
  for (i = 1; i <= 20; i++) {
    h = h * 1099511 + i;
  }
  printf("hash = %lld\n", h);
  x = 2147483647;
  x++;
  printf("2147483647 + 1 = %lld\n", x);
}
