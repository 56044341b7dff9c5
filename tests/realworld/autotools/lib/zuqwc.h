#ifndef ZUQWC_H
#define ZUQWC_H
#include <stddef.h>

/* What a text holds. */
struct zuqwc_counts {
  size_t lines, words, bytes;
};

/* Adds the counts of the n bytes at text to c; in_word carries a word across calls. */
void zuqwc_count(struct zuqwc_counts *c, const char *text, size_t n, int *in_word);

#endif
