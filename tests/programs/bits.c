#include "twin.h"
// Bit counting with & and >>: population counts, the highest set bit, and
// the binary form of a few numbers (including a negative one).
int v, n, c, top, i, k;
int vals[5] = {0, 1, 255, 1000, 123456789};

void aMain() {
  vals[4] = -vals[4];
  for (i = 0; i < 5; i++) {
    v = vals[i];
    c = 0;
    top = -1;
    for (n = 0; n < 64; n++) {
      if (v >> n & 1) {
        c++;
        top = n;
      }
    }
    printf("%lld: %lld bits, top %lld, low byte ", v, c, top);
    for (k = 7; k >= 0; k = k - 1) {
      printf("%lld", v >> k & 1);
    }
    printf("\n");
  }
}
