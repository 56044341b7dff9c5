// The line reader: file input is read ahead in large blocks and cut into physical lines
// with memchr; backslash-newline pairs join physical lines into one logical line.
#include "reader/readline.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "core/misc.h"

// The buffers of the last file read, kept for the next one: a run reads many small
// makefiles one after the other (the included dependency files of a C project), and
// each then costs no allocation of its own.
static char *spare_line, *spare_block;
static unsigned int spare_line_size;

void ebuffer_init_file(struct ebuffer *ebuf, int fd, const char *filenm) {
  memset(ebuf, 0, sizeof *ebuf);
  if (spare_line != nullptr) {
    ebuf->size = spare_line_size;
    ebuf->bufstart = spare_line;
    spare_line = nullptr;
  } else {
    ebuf->size = 200;
    ebuf->bufstart = static_cast<char *>(xmalloc(ebuf->size));
  }
  ebuf->buffer = ebuf->bufstart;
  ebuf->fd = fd;
  ebuf->is_file = 1;
  ebuf->floc.filenm = filenm;
  ebuf->floc.lineno = 1;
  ebuf->rcap = EBUFFER_FIRST_READ;
  ebuf->known_size = SIZE_MAX;
  if (spare_block != nullptr) {
    ebuf->rbuf = spare_block;
    spare_block = nullptr;
  } else {
    ebuf->rbuf = static_cast<char *>(xmalloc(EBUFFER_READ_BLOCK));
  }
}

void ebuffer_init_ahead(struct ebuffer *ebuf, const char *text, size_t len, const char *filenm) {
  ebuffer_init_file(ebuf, -1, filenm);
  ebuf->ahead = text;
  ebuf->ahead_len = len;
  ebuf->known_size = len;
}

void ebuffer_init_text(struct ebuffer *ebuf, char *text, const struct floc *floc) {
  memset(ebuf, 0, sizeof *ebuf);
  ebuf->fd = -1;
  ebuf->buffer = ebuf->bufnext = ebuf->bufstart = text;
  ebuf->size = static_cast<unsigned int>(strlen(text));
  if (floc != nullptr) ebuf->floc = *floc;
}

void ebuffer_free(struct ebuffer *ebuf) {
  if (!ebuf->is_file) return;
  // A line buffer grown past 64 KiB by one long line is not kept.
  if (spare_line == nullptr && ebuf->size <= EBUFFER_READ_BLOCK) {
    spare_line = ebuf->bufstart;
    spare_line_size = ebuf->size;
  } else {
    free(ebuf->bufstart);
  }
  if (spare_block == nullptr)
    spare_block = ebuf->rbuf;
  else
    free(ebuf->rbuf);
  ebuf->bufstart = ebuf->buffer = ebuf->rbuf = nullptr;
}

long readstring(struct ebuffer *ebuf) {
  char *end = ebuf->bufstart + ebuf->size;
  if (ebuf->bufnext >= end) return -1;
  char *beg = ebuf->bufnext;
  char *p = beg;
  ebuf->buffer = beg;
  for (;;) {
    char *nl = static_cast<char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
    if (nl == nullptr) {
      ebuf->bufnext = end + 1;
      break;
    }
    char *k = nl;
    while (k > beg && k[-1] == '\\') --k;
    if ((nl - k) % 2 == 0) {
      *nl = '\0';
      ebuf->bufnext = nl + 1;
      break;
    }
    p = nl + 1;
  }
  return 0;
}

// Makes room for `need` more bytes after `used` in the line buffer (doubling).
static void grow_line(struct ebuffer *ebuf, size_t used, size_t need) {
  size_t size = ebuf->size;
  while (used + need >= size) size *= 2;
  if (size > 0xffffffffu) fatal(&ebuf->floc, _("virtual memory exhausted"));
  if (size != ebuf->size) {
    ebuf->size = static_cast<unsigned int>(size);
    ebuf->bufstart = static_cast<char *>(xrealloc(ebuf->bufstart, size));
    ebuf->buffer = ebuf->bufstart;
  }
}

// Refills the read-ahead block; false at end of input.  A read error is fatal.  A small
// makefile of known size costs one read; of unknown size, also the read that finds its end.
static bool refill(struct ebuffer *ebuf) {
  if (ebuf->at_eof) return false;
  if (ebuf->ahead != nullptr) {
    memcpy(ebuf->rbuf, ebuf->ahead, ebuf->ahead_len);
    ebuf->rpos = 0;
    ebuf->rlen = ebuf->read_total = ebuf->ahead_len;
    ebuf->ahead = nullptr;
    ebuf->at_eof = 1;
    return ebuf->rlen > 0;
  }
  ssize_t n;
  do n = read(ebuf->fd, ebuf->rbuf, ebuf->rcap);
  while (n < 0 && errno == EINTR);
  ebuf->rpos = 0;
  ebuf->rlen = n > 0 ? static_cast<size_t>(n) : 0;
  if (n <= 0) {
    if (n < 0) pfatal_with_name(ebuf->floc.filenm);
    ebuf->at_eof = 1;
    return false;
  }
  ebuf->read_total += static_cast<size_t>(n);
  if (ebuf->read_total == ebuf->known_size) ebuf->at_eof = 1;
  if (static_cast<size_t>(n) == ebuf->rcap && ebuf->rcap < EBUFFER_READ_BLOCK &&
      ebuf->read_total >= 8 * ebuf->rcap)
    ebuf->rcap *= 2;
  return true;
}

// Appends one physical line (with its newline, if any) at `*used`.  A NUL byte ends the
// text of the physical line: the rest of it, up to the newline, is dropped with a
// warning.  `*taken` counts the input of the logical line, which may not pass
// MAX_LINE_INPUT.  Returns 1 when a newline ended the line, 0 when the input ended first.
static int read_physical_line(struct ebuffer *ebuf, size_t *used, size_t *taken,
                              unsigned long lineno) {
  struct floc here = {ebuf->floc.filenm, lineno};
  bool dropping = false;
  for (;;) {
    if (ebuf->rpos == ebuf->rlen && !refill(ebuf)) return 0;
    char *seg = ebuf->rbuf + ebuf->rpos;
    size_t avail = ebuf->rlen - ebuf->rpos;
    char *nl = static_cast<char *>(memchr(seg, '\n', avail));
    size_t seglen = nl ? static_cast<size_t>(nl - seg) + 1 : avail;
    ebuf->rpos += seglen;
    *taken += seglen;
    if (*taken > MAX_LINE_INPUT)
      fatal(&here, _("line longer than %lu bytes"), static_cast<unsigned long> MAX_LINE_INPUT);
    if (!dropping) {
      char *nul = static_cast<char *>(memchr(seg, '\0', nl ? seglen - 1 : seglen));
      size_t keep = nul ? static_cast<size_t>(nul - seg) : seglen;
      if (nul != nullptr) {
        error(&here, _("warning: NUL character seen; rest of line ignored"));
        dropping = true;
      }
      grow_line(ebuf, *used, keep + 2);
      memcpy(ebuf->bufstart + *used, seg, keep);
      *used += keep;
    }
    if (nl != nullptr) {
      if (dropping) {
        grow_line(ebuf, *used, 2);
        ebuf->bufstart[(*used)++] = '\n';
      }
      return 1;
    }
  }
}

long readline(struct ebuffer *ebuf) {
  if (!ebuf->is_file) return readstring(ebuf);

  // Most lines lie whole in the read-ahead block, hold no NUL and end neither in a
  // backslash nor in a carriage return: such a line is handed out where it lies, its
  // newline replaced by the terminating NUL, instead of being copied to the line buffer.
  if (ebuf->rpos < ebuf->rlen || refill(ebuf)) {
    char *seg = ebuf->rbuf + ebuf->rpos;
    char *nl = static_cast<char *>(memchr(seg, '\n', ebuf->rlen - ebuf->rpos));
    if (nl != nullptr && (nl == seg || (nl[-1] != '\\' && nl[-1] != '\r')) &&
        memchr(seg, '\0', static_cast<size_t>(nl - seg)) == nullptr) {
      *nl = '\0';
      ebuf->rpos += static_cast<size_t>(nl - seg) + 1;
      ebuf->buffer = seg;
      return 1;
    }
  }

  size_t used = 0, taken = 0;
  long nlines = 0;
  ebuf->buffer = ebuf->bufstart;
  for (;;) {
    size_t line_start = used;
    if (!read_physical_line(ebuf, &used, &taken,
                            ebuf->floc.lineno + static_cast<unsigned long>(nlines))) {
      ebuf->bufstart[used] = '\0';
      ebuf->buffer = ebuf->bufstart;
      if (nlines != 0) return nlines;
      return used > line_start ? 1 : -1;
    }
    ++nlines;
    char *buf = ebuf->bufstart;
    char *nl = buf + used - 1;  // the newline just read
    if (nl > buf + line_start && nl[-1] == '\r') {
      nl[-1] = '\n';
      --nl;
      --used;
    }
    char *k = nl;
    while (k > buf && k[-1] == '\\') --k;
    if ((nl - k) % 2 == 0) {
      *nl = '\0';
      ebuf->buffer = ebuf->bufstart;
      return nlines;
    }
    // An escaped newline: the next physical line continues this one.
  }
}
