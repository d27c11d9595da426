#include "twin.h"
// Sieve of Eratosthenes up to 10000: the primes below 100, the count of
// primes and the largest prime found.
int composite[10001];
int i, j, n, count, largest;

void aMain() {
  n = 10000;
  for (i = 2; i * i <= n; i++) {
    if (composite[i] == 0) {
      for (j = i * i; j <= n; j = j + i) {
        composite[j] = 1;
      }
    }
  }
  count = 0;
  largest = 0;
  for (i = 2; i <= n; i++) {
    if (composite[i] == 0) {
      count++;
      largest = i;
      if (i < 100) {
        printf("%lld ", i);
      }
    }
  }
  printf("\n%lld primes up to %lld, the largest %lld\n", count, n, largest);
}
