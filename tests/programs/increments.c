#include "twin.h"
// Prefix and postfix ++: the old value from x++, the new one from ++x,
// ++ as a statement, as an array index, and in a loop step.
int x, y, i, n;
int arr[5];

void aMain() {
  x = 5;
  y = x++;
  printf("y = %lld, x = %lld\n", y, x);
  y = ++x;
  printf("y = %lld, x = %lld\n", y, x);
  ++x;
  x++;
  printf("x = %lld\n", x);
  i = 0;
  arr[i++] = 10;
  arr[i++] = 20;
  arr[i++] = 30;
  printf("%lld %lld %lld %lld\n", arr[0], arr[1], arr[2], arr[3]);
  printf("i = %lld\n", i);
  i = 0;
  n = arr[i++] + 1;
  printf("n = %lld, i = %lld\n", n, i);
  y = arr[++i];
  printf("y = %lld, i = %lld\n", y, i);
  n = 0;
  for (i = 0; i < 10; ++i) {
    n++;
  }
  printf("n = %lld\n", n);
}
