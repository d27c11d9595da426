// The Mandelbrot set in fixed-point arithmetic (12 fraction bits), coloured
// by escape time. Escape closes it.
//   snapc examples/mandel.c
AWindow w;
aOpenWin(320, 240, "mandel", w);
int pal[65];
for (i = 0; i < 64; i++) {
  pal[i] = aRgb8(i * i >> 4, i * 4, 96 + i * 2 + (ff16sin(i * 4096) >> 11));
}
pal[64] = 0;
for (py = 0; py < 240; py++) {
  ci = py * 41 - 4915;
  for (px = 0; px < 320; px++) {
    cr = px * 41 - 9011;
    zr = 0;
    zi = 0;
    for (it = 0; it < 64; it++) {
      zr2 = zr * zr >> 12;
      zi2 = zi * zi >> 12;
      if (zr2 + zi2 > 16384) break;
      zi = (zr * zi >> 11) + ci;
      zr = zr2 - zi2 + cr;
    }
    aSetPix0(w, px, py, pal[it]);
  }
  if (py % 24 == 23) { aWait(0); }
}
aDrawStr0(w, 4, 222, 0xffffff, 0, " Mandelbrot, 320x240, 64 steps ");
aWait(-1);
