#include "twin.h"
// Decimal digits: digit sums, reversed numbers and palindromes, and the
// numbers below 1000 that equal the sum of the cubes of their digits.
int n, m, d, sum, rev, i;

void aMain() {
  n = 987654321;
  n = n * 10;
  sum = 0;
  rev = 0;
  m = n;
  for (; m > 0;) {
    d = m % 10;
    sum = sum + d;
    rev = rev * 10 + d;
    m = m / 10;
  }
  printf("%lld: digit sum %lld, reversed %lld\n", n, sum, rev);

  for (i = 100; i < 1000; i++) {
    m = i;
    sum = 0;
    for (; m > 0;) {
      d = m % 10;
      sum = sum + d * d * d;
      m = m / 10;
    }
    if (sum == i) {
      printf("%lld ", i);
    }
  }
  printf("\n");

  for (i = 120; i <= 140; i++) {
    m = i * i;
    rev = 0;
    for (; m > 0;) {
      rev = rev * 10 + m % 10;
      m = m / 10;
    }
    if (rev == i * i) {
      printf("%lld^2 = %lld is a palindrome\n", i, i * i);
    }
  }
}
