// Snake: steer with the arrow keys, eat the red squares, and keep off the
// walls and your own tail. Escape quits.
//   snapc examples/snake.c
AWindow w;
aOpenWin(320, 216, "snake", w);
cols = 40;
rows = 25;
int board[1000];     // one cell of 8 by 8 pixels per element: 1 where the snake is
int ringX[1000];     // the snake's cells, from tail to head, in a ring
int ringY[1000];
bar = 0x203040;
aFillRect0(w, 320, 16, 0, 0, bar);
aDrawStr0(w, 8, 0, 0xffffff, bar, "SNAKE     score");
hx = 20;
hy = 12;
dx = 1;
dy = 0;
head = 0;
tail = 0;
grow = 4;
score = 0;
ringX[0] = hx;
ringY[0] = hy;
board[hy * cols + hx] = 1;
aFillRect0(w, 7, 7, hx * 8, 16 + hy * 8, 0x40e040);
for (;;) { food = aXorShift32() % 1000; if (board[food] == 0) break; }
aFillRect0(w, 7, 7, food % cols * 8, 16 + food / cols * 8, 0xff3030);
for (;;) {
  gprintDec(w, 136, 0, 5, 0xffff80, bar, score);
  aWait(90);
  k = aInkey(w, 1);
  if (k == 27) goto quit;
  if (k == 0x1024) { if (dx == 0) { dx = -1; dy = 0; } }
  if (k == 0x1025) { if (dx == 0) { dx = 1; dy = 0; } }
  if (k == 0x1026) { if (dy == 0) { dx = 0; dy = -1; } }
  if (k == 0x1027) { if (dy == 0) { dx = 0; dy = 1; } }
  hx = hx + dx;
  hy = hy + dy;
  if (hx < 0) break;
  if (hx >= cols) break;
  if (hy < 0) break;
  if (hy >= rows) break;
  c = hy * cols + hx;
  if (board[c] != 0) break;
  if (c == food) {
    score = score + 10;
    grow = grow + 3;
    for (;;) { food = aXorShift32() % 1000; if (board[food] == 0) break; }
    aFillRect0(w, 7, 7, food % cols * 8, 16 + food / cols * 8, 0xff3030);
  }
  head = (head + 1) % 1000;
  ringX[head] = hx;
  ringY[head] = hy;
  board[c] = 1;
  aFillRect0(w, 7, 7, hx * 8, 16 + hy * 8, 0x40e040);
  if (grow > 0) {
    grow = grow - 1;
  } else {
    board[ringY[tail] * cols + ringX[tail]] = 0;
    aFillRect0(w, 7, 7, ringX[tail] * 8, 16 + ringY[tail] * 8, 0);
    tail = (tail + 1) % 1000;
  }
}
aDrawStr0(w, 116, 96, 0xffffff, 0xa02020, " GAME OVER ");
aDrawStr0(w, 104, 120, 0xc0c0c0, 0, "Escape quits");
aWait(-1);
quit:
