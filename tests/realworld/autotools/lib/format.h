#ifndef ZUQWC_FORMAT_H
#define ZUQWC_FORMAT_H
#include "zuqwc.h"

/* Writes "LINES WORDS BYTES" and the name (when not null) into buf of size n. */
int zuqwc_format(char *buf, size_t n, const struct zuqwc_counts *c, const char *name);

#endif
