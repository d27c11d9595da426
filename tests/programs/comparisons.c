#include "twin.h"
// Comparisons as values (0 or 1), their precedence against & and ==, and
// comparisons of negative numbers and of the extremes. A comparison is an
// int in C, so its value goes to printf through %d.
int a, b, c, d, big;

void aMain() {
  a = 3;
  b = 5;
  printf("%d %d %d %d ", a < b, a <= b, a > b, a >= b);
  printf("%d %d\n", a == b, a != b);
  a = 5;
  printf("%d %d %d %d\n", a < b, a <= b, a >= b, a == b);
  a = 2;
  b = 6;
  c = 2;
  printf("a & b == c: %lld\n", a & b == c);
  printf("(a & b) == c: %d\n", (a & b) == c);
  a = 1;
  b = 2;
  c = 3;
  d = 4;
  printf("a < b == c < d: %d\n", a < b == c < d);
  printf("a + (b > c) * 10 = %lld\n", a + (b > c) * 10);
  a = -1;
  b = 1;
  printf("-1 < 1: %d, -1 > 1: %d\n", a < b, a > b);
  big = 65536;
  big = big * big * big * 32767;
  a = -big;
  printf("%d %d\n", big > a, a < big);
  b = a - big;
  printf("%d %d\n", b < 0, b > 0);
}
