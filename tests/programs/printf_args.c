#include "twin.h"
// printf with one to five arguments, widths, padding, left alignment,
// hexadecimal, a string argument and a literal percent sign.
int a, b, c, d;

void aMain() {
  a = 7;
  b = -42;
  c = 1234567;
  d = 65536;
  d = d * d * 3;
  printf("one argument\n");
  printf("two: %lld\n", a);
  printf("three: %lld %lld\n", a, b);
  printf("four: %lld %lld %lld\n", a, b, c);
  printf("five: %lld %lld %lld %lld\n", a, b, c, d);
  printf("[%5lld] [%-5lld] [%05lld]\n", a, a, a);
  printf("[%8lld] [%-8lld|]\n", b, b);
  printf("%llx %llX\n", c, c);
  printf("%s=%lld%%\n", "rate", a * 10);
  printf("%lld + %lld = %lld\n", a, b, a + b);
}
