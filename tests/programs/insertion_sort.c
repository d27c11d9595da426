#include "twin.h"
// Insertion sort of pseudo-random values from a linear congruential
// generator, then a check that the result is ordered and keeps the sum.
int a[40];
int i, j, key, seed, n, sumBefore, sumAfter, ordered;

void aMain() {
  n = 40;
  seed = 12345;
  sumBefore = 0;
  for (i = 0; i < n; i++) {
    seed = (seed * 1103515245 + 12345) & 2147483647;
    a[i] = seed % 1000;
    sumBefore = sumBefore + a[i];
  }
  for (i = 1; i < n; i++) {
    key = a[i];
    j = i - 1;
  shift:
    if (j < 0) goto place;
    if (a[j] <= key) goto place;
    a[j + 1] = a[j];
    j = j - 1;
    goto shift;
  place:
    a[j + 1] = key;
  }
  ordered = 1;
  sumAfter = 0;
  for (i = 0; i < n; i++) {
    sumAfter = sumAfter + a[i];
    if (i > 0) {
      if (a[i - 1] > a[i]) {
        ordered = 0;
      }
    }
    printf("%lld ", a[i]);
    if (i % 10 == 9) {
      printf("\n");
    }
  }
  printf("ordered %lld, sums %lld %lld\n", ordered, sumBefore, sumAfter);
}
