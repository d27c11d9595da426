#include "twin.h"
// Loops made of labels and goto: a backward conditional jump, a forward jump
// over code that must not run, and two labels in a row.
int i, sum, fact;

void aMain() {
  i = 0;
  sum = 0;
again:
  sum = sum + i;
  i++;
  if (i <= 10) goto again;
  printf("sum 0..10 = %lld\n", sum);

  goto skip;
  printf("never printed\n");
skip:
  printf("after skip\n");

  i = 1;
  fact = 1;
top:
next:
  fact = fact * i;
  i++;
  if (i < 11) goto next;
  if (i < 5) goto top;
  printf("10! = %lld\n", fact);

  i = 3;
  if (i == 3) goto three;
  printf("not three\n");
  goto done;
three:
  printf("three\n");
done:
  ;
}
