#include "twin.h"
// break and continue: in both of their forms, in nested loops (they act on
// the innermost loop), and continue in a loop whose step does the work.
int i, j, count;

void aMain() {
  for (i = 0; i < 20; i++) {
    if (i % 2 == 0) continue;
    if (i > 11) break;
    printf("%lld ", i);
  }
  printf("| i = %lld\n", i);

  for (i = 0; i < 10; i++) {
    if (i == 3) {
      continue;
    }
    if (i == 6) {
      break;
    }
    printf("%lld ", i);
  }
  printf("| i = %lld\n", i);

  count = 0;
  for (i = 0; i < 5; i++) {
    for (j = 0; j < 5; j++) {
      if (j > i) break;
      if (j == 1) continue;
      count++;
    }
  }
  printf("pairs counted: %lld\n", count);

  count = 0;
  for (;;) {
    count++;
    if (count == 7) {
      break;
    }
  }
  printf("endless loop left at %lld\n", count);
}
