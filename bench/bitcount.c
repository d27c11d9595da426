#include "twin.h"
// The one bits of every number below 3,000,000, counted bit by bit with a
// shift and a mask; prints the total.
int i, x, total;

void aMain() {
  total = 0;
  for (i = 0; i < 3000000; i++) {
    for (x = i; x != 0; x = x >> 1) {
      total = total + (x & 1);
    }
  }
  printf("%lld\n", total);
}
