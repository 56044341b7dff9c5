/*
 * Adds to running totals in one pass, so the caller must zero the counts and in_word before the
 * first piece.
 */
#include "config.h"
#include "zuqwc.h"
#include "util.h"

void zuqwc_count(struct zuqwc_counts *c, const char *text, size_t n, int *in_word) {
  for (size_t i = 0; i < n; i++) {
    unsigned char b = (unsigned char)text[i];
    c->bytes++;
    if (b == '\n') c->lines++;
    if (zuqwc_is_space(b)) {
      *in_word = 0;
    } else if (!*in_word) {
      *in_word = 1;
      /* Counted at its first byte, so a word split between calls counts once. */
      c->words++;
    }
  }
}
