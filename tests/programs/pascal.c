#include "twin.h"
// Pascal's triangle in one array updated from the right, and the middle
// binomial coefficient of row 60.
int row[61];
int i, j, n;

void aMain() {
  row[0] = 1;
  for (i = 1; i <= 60; i++) {
    for (j = i; j > 0; j = j - 1) {
      row[j] = row[j] + row[j - 1];
    }
    if (i <= 8) {
      for (j = 0; j <= i; j++) {
        printf("%lld ", row[j]);
      }
      printf("\n");
    }
  }
  printf("C(60, 30) = %lld\n", row[30]);
  n = 0;
  for (j = 0; j <= 60; j++) {
    n = n + row[j];
  }
  printf("sum of row 60 = %lld\n", n);
}
