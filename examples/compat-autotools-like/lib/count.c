/*
 * Scales a count by GREET_TIMES, so 2 becomes 6.
 */
#include "config.h"
#include "greet.h"
int greet_count(int n) { return n * GREET_TIMES; }
