#include "twin.h"
// print shows the low 32 bits of a value as a signed number, while printf
// with %lld shows all 64; the numbers 2^31, 2^32 and 2^32 + 5 make the
// difference visible.
int v;

void aMain() {
  v = 65536;
  v = v * v;
  print (v);
  printf("%lld\n", v);
  print (v + 5);
  print (v / 2);
  print (v / 2 - 1);
  print (-1);
  v = -v - 7;
  print (v);
  printf("%lld\n", v);
}
