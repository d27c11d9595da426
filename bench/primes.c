#include "twin.h"
// The primes below 1,500,000 counted by trial division with the odd divisors up
// to the square root; prints the count and the largest prime.
int n, d, isPrime, count, largest;

void aMain() {
  count = 1;
  largest = 2;
  for (n = 3; n < 1500000; n = n + 2) {
    isPrime = 1;
    for (d = 3; d * d <= n; d = d + 2) {
      if (n % d == 0) {
        isPrime = 0;
        break;
      }
    }
    if (isPrime == 1) {
      count++;
      largest = n;
    }
  }
  printf("%lld %lld\n", count, largest);
}
