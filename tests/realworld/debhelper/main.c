/*
 * Greets its single argument, unless that is "--version"; any other argument count exits with 2.
 */
#include <stdio.h>
#include <string.h>
#include "greet.h"
#include "usage.h"

int main(int argc, char **argv) {
  if (argc != 2) return usage();
  if (strcmp(argv[1], "--version") == 0) {
    puts("zuqgreet " VERSION);
    return 0;
  }
  greet(argv[1]);
  return 0;
}
