/*
 * Checks that zuqwc_count gives the expected totals however the text is cut into pieces, and exits
 * with 1 if a check fails.
 */
#include <stdio.h>
#include <string.h>
#include "zuqwc.h"

/* Counts text in pieces of the given size and compares with the expected counts. */
static int check(const char *text, size_t piece, size_t lines, size_t words) {
  struct zuqwc_counts c = {0, 0, 0};
  int in_word = 0;
  size_t n = strlen(text);
  /* The last piece shrinks to what is left: 14 bytes with piece 100 pass 14. A piece of 0 would
     loop forever. */
  for (size_t i = 0; i < n; i += piece)
    zuqwc_count(&c, text + i, n - i < piece ? n - i : piece, &in_word);
  if (c.lines == lines && c.words == words && c.bytes == n) return 0;
  fprintf(stderr, "\"%s\" in pieces of %zu: %zu %zu %zu\n", text, piece, c.lines, c.words, c.bytes);
  return 1;
}

int main(void) {
  int failed = 0;
  failed += check("", 1, 0, 0);
  failed += check("one two\tthree\n", 1, 1, 3);
  failed += check("one two\tthree\n", 100, 1, 3);
  /* Pieces of 3 cut "split" into "s", "pli" and "t", which must count as one word. */
  failed += check("  split word\nacross pieces  \n\n", 3, 3, 4);
  return failed != 0;
}
