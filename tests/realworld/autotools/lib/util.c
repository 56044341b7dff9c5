/*
 * Compares against six fixed bytes, so the locale cannot change how words split.
 */
#include "config.h"
#include "util.h"

int zuqwc_is_space(unsigned char b) {
  return b == ' ' || b == '\t' || b == '\n' || b == '\r' || b == '\v' || b == '\f';
}
