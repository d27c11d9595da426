/*
 * Five running values are mixed for thirty rounds, one of three branches chosen by i % 3, and then
 * printed with the number of rounds that reached the end of the body. Each statement reads values
 * already changed above it, so reordering them changes the output.
 */
#include "twin.h"
// Loops and ifs whose bodies are long enough that their jumps need the long
// forms, with short jumps beside them; a goto over a long stretch of code.
int i, a, b, c, d, e, n;

void aMain() {
  a = 1;
  b = 2;
  c = 3;
  d = 4;
  e = 5;
  n = 0;
  for (i = 0; i < 30; i++) {
    if (i % 3 == 0) {
      // In round 0 this gives a = 1 * 3 + 2 = 5, then b = 13, c = 25, d = 49 and e = 5 * 13 + 5 =
      // 70, with the new a.
      a = a * 3 + b;
      b = b * 5 + c;
      c = c * 7 + d;
      d = d * 11 + e;
      e = e * 13 + a;
      a = (a + b * c) % 1000003;
      b = (b + c * d) % 1000033;
      c = (c + d * e) % 1000037;
      d = (d + e * a) % 1000039;
      e = (e + a * b) % 1000081;
      a = a - (b >> 3) + (c >> 5) - (d >> 7) + (e >> 9);
      b = b - (c >> 3) + (d >> 5) - (e >> 7) + (a >> 9);
      c = c - (d >> 3) + (e >> 5) - (a >> 7) + (b >> 9);
      d = d - (e >> 3) + (a >> 5) - (b >> 7) + (c >> 9);
      e = e - (a >> 3) + (b >> 5) - (c >> 7) + (d >> 9);
    } else if (i % 3 == 1) {
      a = a + 1;
    } else {
      // Goes straight to i++, so such a round is not counted in n.
      if (a > b) continue;
      a = (a * b + c * d + e * i) % 999983;
      b = (b * c + d * e + a * i) % 999979;
      c = (c * d + e * a + b * i) % 999961;
      d = (d * e + a * b + c * i) % 999959;
      e = (e * a + b * c + d * i) % 999953;
      a = a + (b & 255) * (c & 255) + (d & 255) * (e & 255);
      b = b + (c & 255) * (d & 255) + (e & 255) * (a & 255);
      c = c + (d & 255) * (e & 255) + (a & 255) * (b & 255);
      d = d + (e & 255) * (a & 255) + (b & 255) * (c & 255);
      e = e + (a & 255) * (b & 255) + (c & 255) * (d & 255);
    }
    n++;
  }
  printf("%lld %lld %lld %lld\n", a, b, c, d);
  printf("%lld, %lld bodies ran\n", e, n);
  // The other two branches always count, so n is at least 20 and the jump is taken.
  if (n > 0) goto far;
  a = a * 2 + b * 3 + c * 5 + d * 7 + e * 11;
  b = a * 2 + b * 3 + c * 5 + d * 7 + e * 11;
  c = a * 2 + b * 3 + c * 5 + d * 7 + e * 11;
  d = a * 2 + b * 3 + c * 5 + d * 7 + e * 11;
  e = a * 2 + b * 3 + c * 5 + d * 7 + e * 11;
  a = a * 2 + b * 3 + c * 5 + d * 7 + e * 11;
  b = a * 2 + b * 3 + c * 5 + d * 7 + e * 11;
  c = a * 2 + b * 3 + c * 5 + d * 7 + e * 11;
  printf("skipped\n");
far:
  printf("%lld\n", a + b + c + d + e);
}
