#include "twin.h"
// Primality by trial division, the twin primes below 200 and the prime
// factors of a few numbers.
int n, d, isPrime, last, m;
int nums[5] = {360, 97, 1001, 65536, 999999};

void aMain() {
  last = -10;
  for (n = 2; n < 200; n++) {
    isPrime = 1;
    for (d = 2; d * d <= n; d++) {
      if (n % d == 0) {
        isPrime = 0;
        break;
      }
    }
    if (isPrime) {
      if (n - last == 2) {
        printf("(%lld,%lld) ", last, n);
      }
      last = n;
    }
  }
  printf("\n");
  for (m = 0; m < 5; m++) {
    n = nums[m];
    printf("%lld =", n);
    for (d = 2; d * d <= n; d++) {
      for (; n % d == 0;) {
        printf(" %lld", d);
        n = n / d;
      }
    }
    if (n > 1) {
      printf(" %lld", n);
    }
    printf("\n");
  }
}
