#include "twin.h"
// Binary search in a sorted array: present values, values between, below the
// first and above the last, with the number of probes.
int arr[16];
int keys[6] = {0, 3, 45, 46, 93, 100};
int i, lo, hi, mid, key, found, probes;

void aMain() {
  for (i = 0; i < 16; i++) {
    arr[i] = i * 6 + 3;
  }
  for (i = 0; i < 6; i++) {
    key = keys[i];
    lo = 0;
    hi = 15;
    found = -1;
    probes = 0;
    for (; lo <= hi;) {
      mid = (lo + hi) / 2;
      probes++;
      if (arr[mid] == key) {
        found = mid;
        break;
      } else if (arr[mid] < key) {
        lo = mid + 1;
      } else {
        hi = mid - 1;
      }
    }
    printf("%lld: index %lld after %lld probes\n", key, found, probes);
  }
}
