#include "twin.h"
// Integer matrix product of two 360 x 360 matrices held row by row in flat
// arrays; prints a checksum of the product.
int a[129600];
int b[129600];
int c[129600];
int n, i, j, k, s, sum;

void aMain() {
  n = 360;
  for (i = 0; i < n * n; i++) {
    a[i] = (i * 7 + 3) % 101;
    b[i] = (i * 13 + 5) % 103;
  }
  for (i = 0; i < n; i++) {
    for (j = 0; j < n; j++) {
      s = 0;
      for (k = 0; k < n; k++) {
        s = s + a[i * n + k] * b[k * n + j];
      }
      c[i * n + j] = s;
    }
  }
  sum = 0;
  for (i = 0; i < n * n; i++) {
    sum = (sum * 31 + c[i]) % 1000000007;
  }
  printf("%lld\n", sum);
}
