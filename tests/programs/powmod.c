#include "twin.h"
// Modular exponentiation by repeated squaring (the exponent's bits read with
// & and >>), Fermat's little theorem for a prime modulus, and 2^62 exactly.
int base, e, m, r, b, i, x;
int exps[4] = {0, 1, 10, 1000000};

void aMain() {
  m = 1000000007;
  for (i = 0; i < 4; i++) {
    base = 3;
    e = exps[i];
    r = 1;
    b = base % m;
    for (; e > 0;) {
      if (e & 1) {
        r = r * b % m;
      }
      b = b * b % m;
      e = e >> 1;
    }
    printf("3^%lld mod %lld = %lld\n", exps[i], m, r);
  }
  e = m - 1;
  r = 1;
  b = 123456;
  for (; e > 0;) {
    if (e & 1) {
      r = r * b % m;
    }
    b = b * b % m;
    e = e >> 1;
  }
  printf("123456^(p-1) mod p = %lld\n", r);
  x = 1;
  for (i = 0; i < 62; i++) {
    x = x * 2;
  }
  printf("2^62 = %lld\n", x);
}
