#include "twin.h"
// mul64shr: the low 64 bits of a product shifted arithmetically; fixed-point
// multiplication in 16.16 with positive and negative factors, the statement
// form with single tokens and the expression form with expressions and a
// shift count held in a variable; products that overflow 64 bits.
int one, half, x, y, r, s, big;

void aMain() {
  one = 65536;
  half = 32768;
  r = mul64shr(one, half, 16);
  printf("1.0 * 0.5 = %lld\n", r);
  x = 3 * one + half;
  y = -2 * one;
  r = mul64shr(x, y, 16);
  printf("3.5 * -2.0 = %lld (%lld)\n", r, r / one);
  r = mul64shr(y, y, 16);
  printf("-2.0 * -2.0 = %lld\n", r);
  y = -1;
  r = mul64shr(y, 3, 1);
  printf("-3 >> 1 = %lld\n", r);

  s = 8;
  r = mul64shr(x + 1, y * 2, s);
  printf("expression form: %lld\n", r);
  printf("in printf: %lld\n", mul64shr(x, x, s + 8));
  r = mul64shr(1000, 1000, 0);
  printf("shift 0: %lld\n", r);

  big = one * one;
  r = mul64shr(big, big, 40);
  printf("2^32 * 2^32 wraps to %lld\n", r);
  big = 30370005;
  big = big * 100;
  r = mul64shr(big, big, 4);
  printf("a product past 2^63 turns negative: %lld\n", r);
}
