#include "twin.h"
// Iterative Fibonacci numbers modulo 1000000007: the 100,000,000th one.
int a, b, c, i;

void aMain() {
  a = 0;
  b = 1;
  for (i = 0; i < 100000000; i++) {
    c = (a + b) % 1000000007;
    a = b;
    b = c;
  }
  printf("%lld\n", a);
}
