// Lets a benchmark kernel build as C too (gcc -O2, tcc -run): snapc's lexer
// drops the line that includes this header. Every variable is 64-bit as in
// snapc.
#ifndef SNAPC_BENCH_TWIN_H
#define SNAPC_BENCH_TWIN_H
#include <stdio.h>

void aMain(void);

int main(void) {
  aMain();
  return 0;
}

// The low 64 bits of a * b, shifted arithmetically by s mod 64.
static inline long long mul64shr(long long a, long long b, long long s) {
  return (long long)((unsigned long long)a * (unsigned long long)b) >> (s & 63);
}

// snapc's register-variable directive means nothing to C.
#define regVar(...)

#define int long long
#endif
