// Name lists and backslash quoting: turning text into file names (with `~`, wildcard
// and archive-member expansion) and finding characters not escaped by a backslash.
#pragma once

#include <stddef.h>

// Name-list options of parse_file_seq.
#define NAMES_KEEP_DOT_SLASH 1
#define NAMES_NO_ARCHIVE 2
#define NAMES_NO_GLOB 4
#define NAMES_EXISTING_ONLY 8
#define NAMES_NO_INTERN 16

// Parses the names of *stringp up to `stopchar` (0: none) or the end into a list of
// zero-filled elements of `size` bytes (at least a nameseq); *stringp is left at the
// stop position.  Escaping backslashes are removed from the text in place.
void *parse_file_seq(char **stringp, unsigned int size, int stopchar, const char *prefix,
                     int flags);
#define PARSE_FILE_SEQ(s, t, c, p, f) \
  static_cast<struct t *>(parse_file_seq((s), sizeof(struct t), (c), (p), (f)))

// First unescaped stop1/stop2 (when nonzero) or blank/tab (when `blank`), skipping the
// contents of references when `ignorevars`; removes escaping backslashes in place.
char *find_char_unquote(char *string, int stop1, int stop2, int blank, int ignorevars);
// First unescaped `%` of a writable pattern (quoting backslashes removed), or null.
char *find_percent(char *pattern);
// First unescaped `%` of an interned string; when quoting had to be removed, *stringp
// is replaced by an interned unquoted copy and the result points into it.
const char *find_percent_cached(const char **stringp);
