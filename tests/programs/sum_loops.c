#include "twin.h"
// Counting loops: sums over ranges with different steps, a loop that never
// runs, and a loop that counts down.
int i, n, sum, count;

void aMain() {
  sum = 0;
  for (i = 1; i <= 100; i++) {
    sum = sum + i;
  }
  printf("sum 1..100 = %lld\n", sum);

  sum = 0;
  count = 0;
  for (i = 0; i < 1000; i = i + 7) {
    sum = sum + i;
    count++;
  }
  printf("multiples of 7 below 1000: %lld, sum %lld\n", count, sum);

  count = 0;
  for (i = 10; i < 10; i++) {
    count++;
  }
  printf("empty loop ran %lld times, i = %lld\n", count, i);

  sum = 0;
  for (i = 10; i > 0; i = i - 3) {
    printf("%lld ", i);
    sum = sum + i;
  }
  printf("-> %lld\n", sum);

  n = 0;
  sum = 0;
  for (; n < 5;) {
    sum = sum + n * n;
    n++;
  }
  printf("squares 0..4 = %lld, n = %lld\n", sum, n);
}
