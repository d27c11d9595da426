#include "twin.h"
// if / else-if chains: with a final else, without one, and a chain whose
// first condition already holds.
int score, i, n;
int scores[8] = {95, 85, 75, 65, 55, 100, 0, 90};

void aMain() {
  for (i = 0; i < 8; i++) {
    score = scores[i];
    printf("%lld: ", score);
    if (score >= 90) {
      printf("A");
    } else if (score >= 80) {
      printf("B");
    } else if (score >= 70) {
      printf("C");
    } else if (score >= 60) {
      printf("D");
    } else {
      printf("F");
    }
    if (score == 100) {
      printf(" perfect");
    } else if (score == 0) {
      printf(" missing");
    }
    printf("\n");
  }

  for (n = 0; n < 16; n++) {
    if (n % 15 == 0) {
      printf("fizzbuzz ");
    } else if (n % 5 == 0) {
      printf("buzz ");
    } else if (n % 3 == 0) {
      printf("fizz ");
    } else {
      printf("%lld ", n);
    }
  }
  printf("\n");
}
