#include "twin.h"
// Fibonacci numbers: the first fifteen, F(90) in 64 bits, the first index
// whose value has ten digits, and the even terms below four million.
int a, b, t, i, n, sum;
int fib[91];

void aMain() {
  fib[0] = 0;
  fib[1] = 1;
  for (i = 2; i <= 90; i++) {
    fib[i] = fib[i - 1] + fib[i - 2];
  }
  for (i = 0; i < 15; i++) {
    printf("%lld ", fib[i]);
  }
  printf("\nF(90) = %lld\n", fib[90]);
  n = 0;
  for (i = 0; i <= 90; i++) {
    if (fib[i] >= 1000000000) {
      n = i;
      break;
    }
  }
  printf("first with ten digits: F(%lld) = %lld\n", n, fib[n]);

  a = 1;
  b = 2;
  sum = 0;
  for (; a < 4000000;) {
    if (a % 2 == 0) {
      sum = sum + a;
    }
    t = a + b;
    a = b;
    b = t;
  }
  printf("even sum = %lld\n", sum);
}
