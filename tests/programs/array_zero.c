#include "twin.h"
// Arrays without initial values start out zero; a histogram of digits and an
// array whose size is an expression.
int hist[10];
int i, n, d, size;
int squares[3 * 4];

void aMain() {
  for (i = 0; i < 10; i++) {
    printf("%lld", hist[i]);
  }
  printf("\n");

  for (n = 1; n <= 500; n++) {
    d = n;
    for (; d > 0;) {
      hist[d % 10] = hist[d % 10] + 1;
      d = d / 10;
    }
  }
  for (i = 0; i < 10; i++) {
    printf("digit %lld: %lld\n", i, hist[i]);
  }

  size = 12;
  for (i = 0; i < size; i++) {
    squares[i] = i * i;
  }
  printf("%lld %lld %lld\n", squares[0], squares[5], squares[11]);
}
