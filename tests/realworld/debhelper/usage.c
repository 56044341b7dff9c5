/*
 * Writes to stderr, so misuse leaves standard output empty.
 */
#include <stdio.h>
#include "usage.h"

int usage(void) {
  fputs("usage: zuqgreet NAME | --version\n", stderr);
  return 2;
}
