// The line reader: one makefile or text being read, delivered one logical line
// (physical lines joined by backslash-newline) at a time.
#pragma once

#include <stddef.h>
#include <stdio.h>

#include "core/misc.h"

// One makefile or text being read.
struct ebuffer {
  char *buffer;       // start of the current logical line
  char *bufnext;      // text input: where the next line starts
  char *bufstart;     // start of the line buffer (file) or of the whole text (text)
  unsigned int size;  // allocated size of the line buffer, or length of the text
  int fd;             // the open file, or -1 for text input
  struct floc floc;   // name as given and the line number of the current line
  // Physical lines of the current logical line not yet added to floc.lineno (the
  // statement parser adds them before reading the next line).
  long pending_lines;
  // File input reads ahead in large blocks: rbuf[rpos, rlen) is not yet consumed.
  char *rbuf;
  size_t rpos, rlen, rcap;
  // File input: the file's size when it was opened (SIZE_MAX when not known) and the
  // bytes read so far; once all of it is read, no read is spent to find its end.
  size_t known_size, read_total;
  int at_eof;
  int is_file;  // file input (from fd, or from a text read ahead), not text input
  // File input whose whole text was read ahead: served by the first refill.
  const char *ahead;
  size_t ahead_len;
};

// Size of the read-ahead block for file input.
#define EBUFFER_READ_BLOCK 65536
// The first reads of a file take this much of the block: the makefiles of a recursive
// build's sub-makes (100-200 KiB) then touch a quarter of its pages, each a page fault
// of a process that lives a few milliseconds. A file that is still not read after eight
// such reads gets reads twice as large, up to the whole block.
#define EBUFFER_FIRST_READ 16384

// The most input one logical line of a file may take (NUL-dropped bytes included):
// 256 MiB, far above any real makefile line, so that input that never ends a line
// (/dev/zero) stops with an error instead of being read forever.
#define MAX_LINE_INPUT (static_cast<size_t>(256) << 20)

// Sets up a file ebuffer over an open descriptor (name and line 1 in floc).
void ebuffer_init_file(struct ebuffer *ebuf, int fd, const char *filenm);
// Sets up a text ebuffer over a writable NUL-terminated text.
void ebuffer_init_text(struct ebuffer *ebuf, char *text, const struct floc *floc);
// Sets up file input from `text`, the whole of file `filenm` read ahead (fewer than
// EBUFFER_READ_BLOCK bytes; it must stay until the input ends); fd is -1.
void ebuffer_init_ahead(struct ebuffer *ebuf, const char *text, size_t len, const char *filenm);
// Releases what ebuffer_init_file allocated (the descriptor is not closed).
void ebuffer_free(struct ebuffer *ebuf);

// Reads the next logical line, NUL-terminated at ebuf->buffer; returns the number of
// physical lines it took (0 for text input), or -1 at end of input.  A file line that
// takes more than MAX_LINE_INPUT bytes of input is fatal.
long readline(struct ebuffer *ebuf);
// readline for text input.
long readstring(struct ebuffer *ebuf);
