#include "twin.h"
// Selection sort in descending order, with an index array so that the
// original positions can be printed beside the values.
int val[10] = {5, 1, 4, 1, 5, 9, 2, 6, 5, 3};
int pos[10];
int i, j, best, t, n;

void aMain() {
  n = 10;
  for (i = 0; i < n; i++) {
    pos[i] = i;
  }
  for (i = 0; i < n; i++) {
    best = i;
    for (j = i + 1; j < n; j++) {
      if (val[pos[j]] > val[pos[best]]) {
        best = j;
      }
    }
    t = pos[i];
    pos[i] = pos[best];
    pos[best] = t;
  }
  for (i = 0; i < n; i++) {
    printf("%lld@%lld ", val[pos[i]], pos[i]);
  }
  printf("\n");
}
