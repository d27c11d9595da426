#include "twin.h"
// unroll copies a loop body ahead of the loop; the results are those of the
// plain loop whatever the trip count: fewer trips than copies, none at all,
// continue and break in the copies, and a loop nested in an unrolled body.
int i, j, n, sum;

void aMain() {
  sum = 0;
  unroll(3) for (i = 0; i < 10; i++) {
    sum = sum + i;
  }
  printf("10 trips: %lld\n", sum);

  sum = 0;
  unroll(3) for (i = 0; i < 2; i++) {
    sum = sum + 10 + i;
  }
  printf("2 trips: %lld, i = %lld\n", sum, i);

  sum = 0;
  n = 0;
  unroll(2) for (i = 0; i < n; i++) {
    sum = sum + 1;
  }
  printf("no trips: %lld, i = %lld\n", sum, i);

  unroll(4) for (i = 0; i < 9; i++) {
    if (i == 1) continue;
    if (i == 6) break;
    printf("%lld ", i);
  }
  printf("| i = %lld\n", i);

  sum = 0;
  unroll(2) for (i = 0; i < 4; i++) {
    for (j = 0; j < i; j++) {
      sum = sum + j;
    }
  }
  printf("nested: %lld\n", sum);

  sum = 0;
  unroll(1) for (i = 1; i <= 3; i++) {
    sum = sum * 10 + i;
  }
  printf("digits: %lld\n", sum);
}
