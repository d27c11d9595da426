// The built-ins for a listing assembled with nasm and linked as a program of
// its own, in 32-bit code (gcc -m32, cdecl, names with a leading underscore)
// or in 64-bit System V code (names without it). A value is one machine word:
// 32 bits or 64 bits, as the listing's code computes. Each built-in does what
// snapc's own does, on words; the window built-ins are not here (a program
// that calls one is not linked by the tests).
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

// As wide as a pointer, so addresses of strings and arrays travel as ordinary values.
typedef intptr_t word;

#ifdef __i386__
#define SUB(name) _sub_##name
#define MAIN _aMain
#define CODEMODE 1
#else
#define SUB(name) sub_##name
#define MAIN aMain
#define CODEMODE 3
#endif
#ifndef OPTMODE
#define OPTMODE 0
#endif

// Supplied by the listing; main calls it once.
void MAIN(void);

// Keeps the low half and reads it as signed: 0x100000005 gives 5 and 0xFFFFFFFF gives -1.
static int32_t low32(word v) { return (int32_t)(uint32_t)v; }

static clock_t startTicks;

int main(void) {
  startTicks = clock();
  MAIN();
  fflush(stdout);
  return 0;
}

// The result is the number of characters written, newline included: 2 for print(5).
word SUB(print)(word v) { return printf("%d\n", low32(v)); }

word SUB(time)(void) {
  double seconds = (double)(clock() - startTicks) / CLOCKS_PER_SEC;
  return printf("time: %.3f[sec] (codemode=%d, optmode=%d)\n", seconds, CODEMODE, OPTMODE);
}

// Components are not masked: 1, 2, 3 gives 0x010203, but a green of 256 carries into red.
word SUB(aRgb8)(word r, word g, word b) { return (int32_t)((uint32_t)r << 16 | (uint32_t)g << 8 | (uint32_t)b); }

static uint32_t xorShiftState = 0x92D68CA2u;

// The fixed seed makes each run produce the same sequence. The state must never be zero, because
// zero maps to itself; from any other value these steps cannot reach it. In 64-bit code the result
// is zero-extended and so not negative, while in 32-bit code the top bit is the sign.
word SUB(XorShift)(void) {
  uint32_t x = xorShiftState;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  xorShiftState = x;
  return (word)x;
}

// One 65536th of a full turn in radians (bit pattern 0x3F1921FB54442D18).
static const double kF16Radian = 9.587379924285257e-05;

// Angle and result are both scaled by 65536: 16384 is a quarter turn and gives 65536, which is
// 1.0. The cast drops the fraction toward zero.
word SUB(f16Sin)(word a) { return (word)(sin((double)a * kF16Radian) * 65536.0); }
word SUB(f16Cos)(word a) { return (word)(cos((double)a * kF16Radian) * 65536.0); }

word SUB(prints)(word s) { return puts((const char*)s); }

// ---- printf: each conversion takes the next value, as snapc's does ----

static const word* printfValues;
static int printfCount;
static int printfNext;

// Values past the last one read as 0, so a fifth conversion prints 0 instead of reading beyond the
// array.
static word nextArg(void) { return printfNext < printfCount ? printfValues[printfNext++] : 0; }

// The C printf needs arguments of exactly the types the piece names, hence one call per
// combination. Kind 1 with one star selects 1 * 3 + 1 = case 4. Kind 4 takes p and ignores v.
static int printPiece(const char* piece, const int* stars, int starCount, int kind, long long v, const void* p) {
  // kind: 0 int, 1 long long, 2 unsigned, 3 unsigned long long, 4 pointer or string
  switch (kind * 3 + starCount) {
    case 0: return printf(piece, (int)v);
    case 1: return printf(piece, stars[0], (int)v);
    case 2: return printf(piece, stars[0], stars[1], (int)v);
    case 3: return printf(piece, v);
    case 4: return printf(piece, stars[0], v);
    case 5: return printf(piece, stars[0], stars[1], v);
    case 6: return printf(piece, (unsigned)v);
    case 7: return printf(piece, stars[0], (unsigned)v);
    case 8: return printf(piece, stars[0], stars[1], (unsigned)v);
    case 9: return printf(piece, (unsigned long long)v);
    case 10: return printf(piece, stars[0], (unsigned long long)v);
    case 11: return printf(piece, stars[0], stars[1], (unsigned long long)v);
    case 12: return printf(piece, p);
    case 13: return printf(piece, stars[0], p);
    default: return printf(piece, stars[0], stars[1], p);
  }
}

// Rebuilds one conversion in piece and sets rest to the text after it. The limits of 40 and 56
// leave room for a dot, a star, two length letters, the conversion letter and the terminator
// within 64 bytes. A longer specification stops at a character that is no conversion and is echoed
// as text.
static int printConversion(const char* f, const char** rest) {
  char piece[64];
  int len = 0;
  int stars[2];
  int starCount = 0;
  const char* p = f + 1;
  piece[len++] = '%';
  while (*p && strchr("-+ #0'", *p) && len < 40) piece[len++] = *p++;
  // The first pass reads the width, the second the precision after a dot. A star takes its number
  // from the values, before the converted value itself.
  for (int part = 0; part < 2; part++) {
    if (part == 1) {
      if (*p != '.') break;
      piece[len++] = *p++;
    }
    if (*p == '*') {
      stars[starCount++] = low32(nextArg());
      piece[len++] = *p++;
    } else {
      while (*p >= '0' && *p <= '9' && len < 56) piece[len++] = *p++;
    }
  }
  int wide = 0;
  int halves = 0;
  // The written length letters are dropped and replaced below to match the type really passed, so
  // "%ld" becomes "%lld" in 32-bit code too.
  for (; *p && strchr("hlLqjzt", *p); p++) {
    if (*p == 'h') halves++;
    else wide = 1;
  }
  char conv = *p;
  *rest = conv ? p + 1 : p;
  // The zero test is needed because strchr also finds the terminator. An unknown conversion is
  // written out as it stands.
  if (!conv || !strchr("diuxXocsp%", conv)) {
    size_t n = (size_t)(*rest - f);
    return fwrite(f, 1, n, stdout) == n ? (int)n : -1;
  }
  int integer = strchr("diuxXo", conv) != NULL;
  if (integer && wide) {
    piece[len++] = 'l';
    piece[len++] = 'l';
  } else if (integer) {
    for (int i = 0; i < halves && i < 2; i++) piece[len++] = 'h';
  }
  piece[len++] = conv;
  piece[len] = 0;
  // Leaves before nextArg, so a percent sign uses up no value of its own.
  if (conv == '%') return printf("%%");
  word v = nextArg();
  switch (conv) {
    case 'd':
    case 'i': return wide ? printPiece(piece, stars, starCount, 1, v, 0) : printPiece(piece, stars, starCount, 0, low32(v), 0);
    case 'c': return printPiece(piece, stars, starCount, 0, low32(v), 0);
    case 's': return printPiece(piece, stars, starCount, 4, 0, v ? (const char*)v : "(null)");
    case 'p': return printPiece(piece, stars, starCount, 4, 0, (const void*)v);
    default:
      // Going through uintptr_t keeps a 32-bit -1 at 4294967295 instead of sign-extending it to 64
      // bits.
      return wide ? printPiece(piece, stars, starCount, 3, (long long)(uintptr_t)v, 0)
                  : printPiece(piece, stars, starCount, 2, (uint32_t)v, 0);
  }
}

// Alternates plain text with conversions and adds up the characters: "a%dz" with 12 returns 1 + 2
// + 1 = 4. One failed write makes the result -1, though the rest is still printed. The shared
// pointer refers to the local values and is valid only during this call.
word SUB(printf)(word format, word a1, word a2, word a3, word a4) {
  const word values[] = {a1, a2, a3, a4};
  printfValues = values;
  printfCount = 4;
  printfNext = 0;
  const char* f = format ? (const char*)format : "(null)";
  long long total = 0;
  int failed = 0;
  while (*f) {
    const char* percent = strchr(f, '%');
    size_t n = percent ? (size_t)(percent - f) : strlen(f);
    if (n) {
      failed |= fwrite(f, 1, n, stdout) != n;
      total += (long long)n;
      f += n;
    }
    if (!percent) break;
    int printed = printConversion(f, &f);
    failed |= printed < 0;
    total += printed;
  }
  return failed ? -1 : (word)total;
}

word SUB(inputInt)(void) {
  // Shows any prompt still in the buffer before waiting for input.
  fflush(stdout);
  long long v = 0;
  int got = scanf("%lld", &v);
  if (got == 1) return low32((word)v);
  // Skips a word that is not a number, which would otherwise stop the next call at the same place.
  if (got == 0) got = scanf("%*s");
  return 0;
}

// ---- arrays: the element count lives in a hidden word before element 0 ----

word SUB(aryNew)(word n) {
  // Up to 268,435,456 elements are allowed, and zero is valid.
  if (n < 0 || (long long)n > (1LL << 28)) {
    fflush(stdout);
    fprintf(stderr, "runtime error : array size out of range: %lld\n", (long long)n);
    exit(1);
  }
  // aryNew(3) takes four zeroed words, stores 3 in the first and returns the address of the
  // second.
  word* block = calloc((size_t)n + 1, sizeof(word));
  if (!block) exit(1);
  block[0] = n;
  return (word)(block + 1);
}

word SUB(aryInit)(word dst, word table) {
  word* elements = (word*)dst;
  const word* values = (const word*)table;
  // The table carries its count before element 0 as well. The smaller count wins: five values into
  // three elements copies three, and two values leave the third element unchanged.
  word count = values[-1];
  if (count > elements[-1]) count = elements[-1];
  if (count > 0) memcpy(elements, values, (size_t)count * sizeof(word));
  return dst;
}

// ---- the window: not in this runtime ----

static word noWindow(void) {
  // Flushed first so that the program's earlier output comes before the message.
  fflush(stdout);
  fputs("the window built-ins are not in the listing runtime\n", stderr);
  exit(2);
}

// Arguments passed by the listing can go undeclared, since noWindow ends the process and never
// returns.
word SUB(aGetPix)(void) { return noWindow(); }
word SUB(aInkey)(void) { return noWindow(); }
word SUB(aSetPix0)(void) { return noWindow(); }
word SUB(aFilRct0)(void) { return noWindow(); }
word SUB(aFilOvl0)(void) { return noWindow(); }
word SUB(aDrwStr0)(void) { return noWindow(); }
word SUB(gprDec)(void) { return noWindow(); }
word SUB(OpnWin)(void) { return noWindow(); }
word SUB(aWait)(void) { return noWindow(); }
word SUB(bitblt)(void) { return noWindow(); }
