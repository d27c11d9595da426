#include "twin.h"
// The number of ways to place 13 queens on a 13 x 13 board with none
// attacking another, by backtracking row by row with flags for the columns
// and both diagonals; prints the count.
int pos[16];
int col[16];
int diagA[32];
int diagB[32];
int n, row, c, count;

void aMain() {
  n = 13;
  count = 0;
  row = 0;
  pos[0] = -1;
  for (; row >= 0;) {
    c = pos[row] + 1;
    if (c > 0) {
      col[c - 1] = 0;
      diagA[row + c - 1] = 0;
      diagB[row - c + 1 + n] = 0;
    }
    for (; c < n; c++) {
      if (col[c] == 0) {
        if (diagA[row + c] == 0) {
          if (diagB[row - c + n] == 0) break;
        }
      }
    }
    if (c == n) {
      row = row - 1;
    } else {
      pos[row] = c;
      col[c] = 1;
      diagA[row + c] = 1;
      diagB[row - c + n] = 1;
      if (row == n - 1) {
        count++;
      } else {
        row++;
        pos[row] = -1;
      }
    }
  }
  printf("%lld\n", count);
}
