// Bouncing balls: twelve balls fall, bounce off the floor and the walls for
// about ten seconds. Escape ends it early.
//   snapc examples/bounce.c
AWindow w;
aOpenWin(400, 300, "bounce", w);
n = 12;
int px[12];
int py[12];
int vx[12];
int vy[12];
int col[12];
for (i = 0; i < n; i++) {
  px[i] = (aXorShift32() % 360) * 256;   // positions and speeds in 1/256 pixel
  py[i] = (aXorShift32() % 200) * 256;
  vx[i] = aXorShift32() % 1200 - 600;
  vy[i] = aXorShift32() % 800 - 400;
  col[i] = aRgb8(aXorShift32() % 200 + 55, aXorShift32() % 200 + 55, aXorShift32() % 200 + 55);
}
for (frame = 0; frame < 600; frame++) {
  aFillRect0(w, 400, 284, 0, 16, 0x101828);
  for (i = 0; i < n; i++) {
    vy[i] = vy[i] + 24;
    px[i] = px[i] + vx[i];
    py[i] = py[i] + vy[i];
    if (px[i] < 0) { px[i] = 0 - px[i]; vx[i] = 0 - vx[i]; }
    if (px[i] > 92160) { px[i] = 184320 - px[i]; vx[i] = 0 - vx[i]; }
    if (py[i] > 66560) { py[i] = 133120 - py[i]; vy[i] = 0 - vy[i]; }
    x = px[i] >> 8;
    y = py[i] >> 8;
    aFillOval0(w, 40, 40, x, y + 16, col[i]);
    aFillOval0(w, 10, 10, x + 10, y + 24, 0xffffff);
  }
  aFillRect0(w, 400, 16, 0, 0, 0x304060);
  aDrawStr0(w, 8, 0, 0xffffff, 0x304060, "bounce  frame");
  gprintDec(w, 112, 0, 4, 0xffff80, 0x304060, frame);
  aWait(16);
  if (aInkey(w, 1) == 27) break;
}
