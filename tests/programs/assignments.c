#include "twin.h"
// Assignment is an expression: chains associate to the right, an array
// store yields the stored value, and an assignment can sit inside a
// condition or an argument.
int a, b, c, i, n;
int arr[4];

void aMain() {
  a = b = c = 7;
  printf("%lld %lld %lld\n", a, b, c);
  a = (b = 3) + (c = 4);
  printf("%lld %lld %lld\n", a, b, c);
  arr[0] = arr[1] = arr[2] = 5;
  arr[3] = (arr[0] = 1) + 10;
  printf("%lld %lld %lld %lld\n", arr[0], arr[1], arr[2], arr[3]);
  n = 0;
  for (i = 0; (c = i * i) < 30; i++) {
    n = n + c;
  }
  printf("sum of squares below 30: %lld, last %lld\n", n, c);
  if ((a = b - 3) == 0) {
    printf("a became zero\n");
  }
  printf("value: %lld, a = %lld\n", b = b * 11, a);
  printf("b = %lld\n", b);
}
