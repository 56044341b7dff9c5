/*
 * Returns the full length from snprintf, so a result of n or more means the text was cut short.
 */
#include "config.h"
#include <stdio.h>
#include "format.h"

int zuqwc_format(char *buf, size_t n, const struct zuqwc_counts *c, const char *name) {
  return snprintf(buf, n, "%zu %zu %zu%s%s", c->lines, c->words, c->bytes, name ? " " : "",
                  name ? name : "");
}
