#include "twin.h"
// >> is an arithmetic shift: positive and negative values over several
// counts, bit extraction with & and a count held in a variable.
int v, n, i, bits;

void aMain() {
  v = 1000000;
  for (i = 0; i < 64; i = i + 9) {
    printf("%lld>>%lld=%lld ", v, i, v >> i);
  }
  printf("\n");
  v = -1000000;
  for (i = 0; i < 64; i = i + 9) {
    printf("%lld ", v >> i);
  }
  printf("\n");
  v = -1;
  printf("-1 >> 63 = %lld\n", v >> 63);
  v = -7;
  printf("-7 >> 1 = %lld, -7 / 2 = %lld\n", v >> 1, v / 2);

  v = 181;
  bits = 0;
  for (n = 7; n >= 0; n = n - 1) {
    printf("%lld", v >> n & 1);
    bits = bits + (v >> n & 1);
  }
  printf(" has %lld bits set\n", bits);

  v = 1024;
  v = v * 65536 * 65536;
  n = 40;
  printf("2^42 >> 40 = %lld, >> 1 + 2 = %lld\n", v >> n, v >> 1 + 2 >> 37);
}
