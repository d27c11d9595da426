#include "twin.h"
// Bubble sort of an array with repeated and negative values, stopping early
// once a pass makes no swap.
int data[12] = {31, 4, 15, 9, 26, 5, 35, 8, 97, 9, 3, 23};
int i, j, t, swapped, passes, n;

void aMain() {
  n = 12;
  data[4] = -26;
  data[10] = -3;
  passes = 0;
  for (i = 0; i < n - 1; i++) {
    swapped = 0;
    for (j = 0; j < n - 1 - i; j++) {
      if (data[j] > data[j + 1]) {
        t = data[j];
        data[j] = data[j + 1];
        data[j + 1] = t;
        swapped = 1;
      }
    }
    passes++;
    if (swapped == 0) break;
  }
  for (i = 0; i < n; i++) {
    printf("%lld ", data[i]);
  }
  printf("\npasses: %lld\n", passes);
}
