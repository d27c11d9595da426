#include "twin.h"
// Nested counting loops: 12,000 x 12,000 steps of a masked running sum
// that no compiler can fold into a formula; prints the sum.
// The loop variables and the sum are register variables.
int i, j, s;

void aMain() {
  regVar(0, i, j, s);
  s = 0;
  for (i = 0; i < 12000; i++) {
    for (j = 0; j < 12000; j++) {
      s = (s + i * j) & 1048575;
    }
  }
  printf("%lld\n", s);
}
