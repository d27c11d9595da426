// Lets a corpus program build as C as well: snapc's lexer drops the line that
// includes this header, so the same file is both a snapc program and its C twin.
// Every variable is 64-bit as in snapc, and the built-ins a program uses are
// given here with the arithmetic snapc's runtime has.
#ifndef SNAPC_TWIN_H
#define SNAPC_TWIN_H
#include <math.h>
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

// Sine and cosine of an angle in 1/65536 turns, scaled by 65536 and truncated.
static inline long long ff16sin(long long a) { return (long long)(sin((double)a * 9.587379924285257e-05) * 65536.0); }
static inline long long ff16cos(long long a) { return (long long)(cos((double)a * 9.587379924285257e-05) * 65536.0); }

// One 32-bit number from standard input; 0 at the end of input or on a non-number.
static inline long long inputInt(void) {
  int v;
  if (scanf("%d", &v) != 1) return 0;
  return v;
}

// print shows the low 32 bits as a signed number; prints writes a line.
static inline void print(long long v) {
  long long low = v & 0xffffffffLL;
  printf("%lld\n", low >= 0x80000000LL ? low - 0x100000000LL : low);
}
static inline void prints(const char* s) { puts(s); }

// Directives that steer snapc's code generation mean nothing to C.
#define unroll(n)
#define regVar(...)

#define int long long
#endif
