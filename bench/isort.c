#include "twin.h"
// Insertion sort of 50,000 MINSTD pseudo-random numbers; prints the smallest,
// the middle and the largest value and a checksum of the sorted order.
int a[50000];
int i, j, n, v, x, sum;

void aMain() {
  n = 50000;
  x = 1;
  for (i = 0; i < n; i++) {
    x = x * 48271 % 2147483647;
    a[i] = x;
  }
  for (i = 1; i < n; i++) {
    v = a[i];
    for (j = i - 1; j >= 0; j = j - 1) {
      if (a[j] <= v) break;
      a[j + 1] = a[j];
    }
    a[j + 1] = v;
  }
  sum = 0;
  for (i = 0; i < n; i++) {
    sum = (sum * 31 + a[i]) % 1000000007;
  }
  printf("%lld %lld %lld %lld\n", a[0], a[25000], a[49999], sum);
}
