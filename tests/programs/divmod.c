#include "twin.h"
// Division truncates toward zero and the remainder takes the sign of the
// dividend, for every combination of signs; and a / b * b + a % b == a.
int a, b, i, j, ok;
int nums[4] = {7, 7, 1, 0};

void aMain() {
  nums[1] = -7;
  nums[3] = -1;
  for (i = 0; i < 2; i++) {
    for (j = 0; j < 2; j++) {
      a = nums[i];
      b = 2;
      if (j == 1) {
        b = -2;
      }
      printf("%lld / %lld = %lld, ", a, b, a / b);
      printf("%lld %% %lld = %lld\n", a, b, a % b);
    }
  }
  a = 100;
  printf("%lld %lld %lld %lld\n", a / 7, a % 7, -a / 7, -a % 7);
  a = 3;
  b = 5;
  printf("%lld %lld %lld %lld\n", a / b, a % b, a / -b, -a % b);

  ok = 1;
  for (a = -20; a <= 20; a++) {
    for (b = -6; b <= 6; b++) {
      if (b != 0) {
        if (a / b * b + a % b != a) {
          ok = 0;
        }
        if (a % b != 0) {
          if (a % b < 0 != a < 0) {
            ok = 0;
          }
        }
      }
    }
  }
  printf("identity holds: %lld\n", ok);
}
