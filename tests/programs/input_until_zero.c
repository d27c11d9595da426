#include "twin.h"
// Reads numbers until a 0 and prints a running total after each; at the end
// of input inputInt gives 0, so the loop also ends when the input runs out.
int v, total, count;

void aMain() {
  total = 0;
  count = 0;
  for (;;) {
    v = inputInt();
    if (v == 0) break;
    total = total + v;
    count++;
    printf("after %lld: %lld\n", v, total);
  }
  printf("%lld numbers, total %lld\n", count, total);
  v = inputInt();
  printf("after the end: %lld\n", v);
}
