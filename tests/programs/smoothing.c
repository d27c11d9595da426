#include "twin.h"
// Three-point smoothing between two arrays with fixed ends, a few sweeps: each
// end cell is copied at an index n - 1 that the sweep's bound computed too, so
// two index sums wait for their accesses at once in the code of the copy.
int a[12];
int b[12];
int n, i, s;

void aMain() {
  n = 12;
  for (i = 0; i < n; i++) {
    a[i] = (i * 7919) % 1000;
  }
  for (s = 0; s < 3; s++) {
    b[0] = a[0];
    for (i = 1; i < n - 1; i++) {
      b[i] = (a[i - 1] + 2 * a[i] + a[i + 1]) >> 2;
    }
    b[n - 1] = a[n - 1];
    for (i = 1; i < n - 1; i++) {
      a[i] = (b[i - 1] + 2 * b[i] + b[i + 1] + 2) >> 2;
    }
  }
  for (i = 0; i < n; i++) {
    print(a[i] + b[i] * 1000);
  }
}
