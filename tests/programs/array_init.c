#include "twin.h"
// Arrays with initial values: a full list, a list shorter than the array
// (the rest stays zero), octal and hexadecimal values, and writes over them.
int primes[6] = {2, 3, 5, 7, 11, 13};
int part[6] = {9, 8};
int bases[4] = {010, 0x10, 10, 0};
int i, sum;

void aMain() {
  sum = 0;
  for (i = 0; i < 6; i++) {
    sum = sum + primes[i];
    printf("%lld ", part[i]);
  }
  printf("\nsum of primes = %lld\n", sum);
  printf("bases: %lld %lld %lld %lld\n", bases[0], bases[1], bases[2], bases[3]);

  primes[0] = 17;
  part[5] = primes[0] + primes[5];
  printf("%lld %lld\n", primes[0], part[5]);
}
