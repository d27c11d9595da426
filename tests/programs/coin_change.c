#include "twin.h"
// Dynamic programming over arrays: the number of ways to make change for
// amounts up to 200 with eight coins, and the fewest coins for a few amounts.
int ways[201];
int fewest[201];
int coins[8] = {1, 2, 5, 10, 20, 50, 100, 200};
int c, v, coin, amount, i;

void aMain() {
  ways[0] = 1;
  for (c = 0; c < 8; c++) {
    coin = coins[c];
    for (v = coin; v <= 200; v++) {
      ways[v] = ways[v] + ways[v - coin];
    }
  }
  printf("ways(10) = %lld, ways(100) = %lld, ways(200) = %lld\n", ways[10], ways[100], ways[200]);

  coins[1] = 3;
  coins[3] = 7;
  for (v = 1; v <= 200; v++) {
    fewest[v] = 1000;
    for (c = 0; c < 8; c++) {
      coin = coins[c];
      if (coin <= v) {
        if (fewest[v - coin] + 1 < fewest[v]) {
          fewest[v] = fewest[v - coin] + 1;
        }
      }
    }
  }
  for (i = 1; i <= 200; i = i * 3) {
    printf("fewest(%lld) = %lld\n", i, fewest[i]);
  }
}
