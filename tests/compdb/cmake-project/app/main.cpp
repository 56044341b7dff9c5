/*
 * Prints one line whose last number is APP_LEVEL plus the 2 from extra().
 */
#include <cstdio>
#include "greet.h"
int extra(void);
int main() {
  std::printf("%s %d %d %d\n", GREETING, greet_count(greet_word()), greet_seven(), extra() + APP_LEVEL);
  return 0;
}
