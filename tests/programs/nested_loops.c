#include "twin.h"
// Nested loops: a multiplication table, a triangle whose inner bound depends
// on the outer variable, and a triple loop counting ordered triples.
int i, j, k, count;

void aMain() {
  for (i = 1; i <= 5; i++) {
    for (j = 1; j <= 5; j++) {
      printf("%4lld", i * j);
    }
    printf("\n");
  }

  for (i = 1; i <= 4; i++) {
    for (j = 0; j < i; j++) {
      printf("*");
    }
    printf("\n");
  }

  count = 0;
  for (i = 0; i < 10; i++) {
    for (j = i + 1; j < 10; j++) {
      for (k = j + 1; k < 10; k++) {
        count++;
      }
    }
  }
  printf("triples i<j<k below 10: %lld\n", count);
}
