#include "twin.h"
// Long expressions that keep several intermediate values alive at once, with
// nested parentheses and array loads inside arithmetic.
int a, b, c, d, e, f, r;
int t[4] = {2, 3, 5, 7};

void aMain() {
  a = 1;
  b = 2;
  c = 3;
  d = 4;
  e = 5;
  f = 6;
  r = a * b + c * d + e * f;
  printf("%lld\n", r);
  r = (a + b) * (c + d) * (e + f);
  printf("%lld\n", r);
  r = a - (b - (c - (d - (e - f))));
  printf("%lld\n", r);
  r = ((a + b) * (c - d) + (e * f - a)) * ((b + c) * (d + e) - f);
  printf("%lld\n", r);
  r = t[0] * t[1] + t[2] * t[3] - t[t[0]] * (t[1] + t[a + 2]);
  printf("%lld\n", r);
  r = a + b * c - d / b + e % c - -f;
  printf("%lld\n", r);
  r = (a + (b + (c + (d + (e + (f + (a + (b + c))))))));
  printf("%lld\n", r);
}
