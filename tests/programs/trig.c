#include "twin.h"
// ff16sin and ff16cos: angles in 1/65536 turns, results scaled by 65536;
// the quadrant values, eighth turns, negative angles and angles past a turn,
// with constant and variable arguments.
int a, s, c, i, err, worst;

void aMain() {
  printf("%lld %lld %lld ", ff16sin(0), ff16sin(8192), ff16sin(16384));
  printf("%lld %lld\n", ff16sin(32768), ff16sin(-16384));
  printf("%lld %lld %lld\n", ff16cos(0), ff16cos(16384), ff16cos(32768));
  for (a = -65536; a <= 131072; a = a + 12288) {
    printf("%lld: %lld %lld\n", a, ff16sin(a), ff16cos(a));
  }
  worst = 0;
  for (i = 0; i < 256; i++) {
    a = i * 256 + 17;
    s = ff16sin(a);
    c = ff16cos(a);
    err = mul64shr(s, s, 16) + mul64shr(c, c, 16) - 65536;
    if (err < 0) {
      err = -err;
    }
    if (err > worst) {
      worst = err;
    }
  }
  printf("largest error of sin^2+cos^2: %lld\n", worst);
}
