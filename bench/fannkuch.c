#include "twin.h"
// Fannkuch of 10: every permutation of 0..9 in counting order, each flipped
// by reversing its first perm[0] + 1 elements until 0 leads; prints the
// checksum of the flip counts (with alternating signs) and the largest count.
int perm[16];
int perm1[16];
int cnt[16];
int n, r, i, j, k, t, flips, maxFlips, checksum, permCount, perm0, done;

void aMain() {
  n = 10;
  for (i = 0; i < n; i++) {
    perm1[i] = i;
  }
  r = n;
  maxFlips = 0;
  checksum = 0;
  permCount = 0;
  done = 0;
  for (; done == 0;) {
    for (; r != 1; r = r - 1) {
      cnt[r - 1] = r;
    }
    for (i = 0; i < n; i++) {
      perm[i] = perm1[i];
    }
    flips = 0;
    for (k = perm[0]; k != 0; k = perm[0]) {
      i = 0;
      j = k;
      for (; i < j;) {
        t = perm[i];
        perm[i] = perm[j];
        perm[j] = t;
        i++;
        j = j - 1;
      }
      flips++;
    }
    if (flips > maxFlips) {
      maxFlips = flips;
    }
    if ((permCount & 1) == 0) {
      checksum = checksum + flips;
    } else {
      checksum = checksum - flips;
    }
    for (;;) {
      if (r == n) {
        done = 1;
        break;
      }
      perm0 = perm1[0];
      for (i = 0; i < r; i++) {
        perm1[i] = perm1[i + 1];
      }
      perm1[r] = perm0;
      cnt[r] = cnt[r] - 1;
      if (cnt[r] > 0) break;
      r++;
    }
    permCount++;
  }
  printf("%lld %lld\n", checksum, maxFlips);
}
