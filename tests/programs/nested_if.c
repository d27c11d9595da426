/*
 * Nine pairs, built from every combination of three values, each print one line chosen by the
 * signs first and the order second.
 */
#include "twin.h"
// Nested ifs: classify pairs of numbers by sign and by order.
int a, b, i, j;
int vals[3] = {0, 5, 9};

void aMain() {
  for (i = 0; i < 3; i++) {
    for (j = 0; j < 3; j++) {
      // The values become -4, 1 and 5, so zero never occurs and (-4, -4) alone reaches "first not
      // smaller".
      a = vals[i] - 4;
      b = vals[j] - 4;
      printf("%lld %lld:", a, b);
      if (a > 0) {
        if (b > 0) {
          printf(" both positive");
          if (a > b) {
            printf(", first larger");
          }
          if (a == b) {
            printf(", equal");
          }
        } else {
          printf(" only first positive");
        }
      } else {
        if (b > 0) {
          printf(" only second positive");
        } else {
          if (a < b) {
            printf(" neither, first smaller");
          } else {
            printf(" neither, first not smaller");
          }
        }
      }
      printf("\n");
    }
  }
}
