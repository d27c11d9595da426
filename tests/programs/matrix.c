#include "twin.h"
// Matrix products on arrays indexed as row * n + column: a 3x3 product,
// the identity, and the fifth power of the Fibonacci matrix.
int a[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
int b[9] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
int c[9];
int f[4] = {1, 1, 1, 0};
int p[4] = {1, 0, 0, 1};
int q[4];
int i, j, k, s, n, r;

void aMain() {
  n = 3;
  for (i = 0; i < n; i++) {
    for (j = 0; j < n; j++) {
      s = 0;
      for (k = 0; k < n; k++) {
        s = s + a[i * n + k] * b[k * n + j];
      }
      c[i * n + j] = s;
    }
  }
  for (i = 0; i < n; i++) {
    printf("%5lld %5lld %5lld\n", c[i * n], c[i * n + 1], c[i * n + 2]);
  }
  n = 2;
  for (r = 0; r < 5; r++) {
    for (i = 0; i < n; i++) {
      for (j = 0; j < n; j++) {
        s = 0;
        for (k = 0; k < n; k++) {
          s = s + p[i * n + k] * f[k * n + j];
        }
        q[i * n + j] = s;
      }
    }
    for (i = 0; i < 4; i++) {
      p[i] = q[i];
    }
  }
  printf("F^5 = [%lld %lld; %lld %lld]\n", p[0], p[1], p[2], p[3]);
}
