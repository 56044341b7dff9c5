/*
 * Reads each input in blocks, feeds them to zuqwc_count, then prints the formatted totals. A file
 * that fails to open or read makes the exit status 1, but the remaining files are still counted.
 */
#include "config.h"
#include <stdio.h>
#include <string.h>
#include "zuqwc.h"
#include "format.h"

/* Counts standard input, or each named file, and prints one line each. */
static int count_stream(FILE *f, const char *name) {
  struct zuqwc_counts c = {0, 0, 0};
  /* Kept across reads, so a word that spans two blocks counts once. */
  int in_word = 0;
  char buf[4096], line[4200];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) zuqwc_count(&c, buf, n, &in_word);
  /* fread returns 0 both at end of file and on error; on error no totals are printed. */
  if (ferror(f)) return 1;
  zuqwc_format(line, sizeof line, &c, name);
  puts(line);
  return 0;
}

int main(int argc, char **argv) {
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    puts(PACKAGE_STRING);
    return 0;
  }
  if (argc == 1) return count_stream(stdin, NULL);
  int status = 0;
  for (int i = 1; i < argc; i++) {
    FILE *f = fopen(argv[i], "rb");
    if (!f) {
      fprintf(stderr, "zuqwc: cannot open %s\n", argv[i]);
      status = 1;
      continue;
    }
    status |= count_stream(f, argv[i]);
    fclose(f);
  }
  return status;
}
