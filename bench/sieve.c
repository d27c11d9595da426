#include "twin.h"
// Sieve of Eratosthenes over an array of 2,000,000 flags, run several times;
// prints the number of primes found.
int flags[2000001];
int i, j, n, count, pass;

void aMain() {
  n = 2000000;
  count = 0;
  for (pass = 0; pass < 10; pass++) {
    for (i = 2; i <= n; i++) {
      flags[i] = 0;
    }
    count = 0;
    for (i = 2; i <= n; i++) {
      if (flags[i] == 0) {
        count++;
        for (j = i * i; j <= n; j = j + i) {
          flags[j] = 1;
        }
      }
    }
  }
  printf("%lld\n", count);
}
