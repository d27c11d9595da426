#include "twin.h"
// Greatest common divisor by Euclid's algorithm with the remainder, least
// common multiples, and the lcm of 1..20 kept in 64 bits.
int a, b, t, g, i, l;
int xs[6] = {48, 17, 0, 1071, 270, 1};
int ys[6] = {18, 5, 9, 462, 192, 1};

void aMain() {
  for (i = 0; i < 6; i++) {
    a = xs[i];
    b = ys[i];
    for (; b != 0;) {
      t = a % b;
      a = b;
      b = t;
    }
    printf("gcd(%lld, %lld) = %lld\n", xs[i], ys[i], a);
  }
  l = 1;
  for (i = 1; i <= 20; i++) {
    a = l;
    b = i;
    for (; b != 0;) {
      t = a % b;
      a = b;
      b = t;
    }
    g = a;
    l = l / g * i;
  }
  printf("lcm(1..20) = %lld\n", l);
}
