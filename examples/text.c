// Text and numbers: the built-in 8x16 font, and a table of numbers drawn
// with gprintDec in right- and left-aligned fields. Escape closes it.
//   snapc examples/text.c
AWindow w;
aOpenWin(400, 300, "text", w);
aFillRect0(w, 400, 300, 0, 0, 0x102030);
aDrawStr0(w, 8, 4, 0xffff80, 0x102030, "The built-in font, codes 32 to 127:");
int cell[1];       // one character and the NUL after it, as a string
for (c = 32; c < 128; c++) {
  cell[0] = c;
  x = (c - 32) % 32 * 12 + 8;
  y = (c - 32) / 32 * 20 + 26;
  aDrawStr0(w, x, y, 0xffffff, 0x304050, cell);
}
aDrawStr0(w, 8, 96, 0xffff80, 0x102030, "    n      n*n        n*n*n  2^n    -100000*2^n");
p = 1;
for (n = 1; n <= 10; n++) {
  y = 96 + n * 17;
  p = p * 2;
  bg = 0x182838;
  if (n % 2 == 0) { bg = 0x203448; }
  aFillRect0(w, 384, 17, 8, y, bg);
  gprintDec(w, 8, y, 5, 0x80ff80, bg, n);
  gprintDec(w, 56, y, 8, 0x80c0ff, bg, n * n);
  gprintDec(w, 128, y, 12, 0xff80c0, bg, n * n * n);
  gprintDec(w, 240, y, -6, 0xffc060, bg, p);
  gprintDec(w, 296, y, 11, 0xc0c0c0, bg, 0 - p * 100000);
}
aWait(-1);
