#include "twin.h"
// String output: literals with line feeds, a string as a printf argument,
// and prints, which adds its own line feed.

void aMain() {
  printf("hello, world\n");
  printf("two\nlines\n");
  printf("%s and %s\n", "this", "that");
  printf("[%s]\n", "");
  prints("a line of its own");
  prints("");
  printf("no line feed yet...");
  printf(" now\n");
}
