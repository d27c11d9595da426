#include "twin.h"
// The n-queens puzzle for n = 1 to 8 by iterative backtracking with goto:
// col[r] is the column of the queen in row r.
int col[8];
int n, r, c, k, ok, count, d;

void aMain() {
  for (n = 1; n <= 8; n++) {
    count = 0;
    r = 0;
    col[0] = -1;
  advance:
    col[r] = col[r] + 1;
    if (col[r] >= n) goto back;
    c = col[r];
    ok = 1;
    for (k = 0; k < r; k++) {
      d = col[k] - c;
      if (d == 0) {
        ok = 0;
      }
      if (d == r - k) {
        ok = 0;
      }
      if (d == k - r) {
        ok = 0;
      }
    }
    if (ok == 0) goto advance;
    if (r == n - 1) {
      count++;
      goto advance;
    }
    r++;
    col[r] = -1;
    goto advance;
  back:
    r = r - 1;
    if (r >= 0) goto advance;
    printf("%lld queens: %lld solutions\n", n, count);
  }
}
