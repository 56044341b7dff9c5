// Diagnostics with the program's fixed prefixes, the working-directory lines,
// allocation wrappers, token scanners and small text helpers.
#include "core/misc.h"

#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <stdint.h>
#include <sys/resource.h>
#include <unistd.h>

#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "driver/switches.h"
#include "files/file.h"

// ---- Who speaks in messages ----

const char *program = "make";
unsigned int makelevel = 0;
char *starting_directory = nullptr;

void set_program(const char *name) { program = name; }
void set_makelevel(unsigned int level) { makelevel = level; }
void set_starting_directory(char *dir) { starting_directory = dir; }

// ---- Diagnostics ----

// Each diagnostic and each echoed recipe line is formatted whole and leaves in one write,
// so that the lines of processes sharing a terminal or a pipe never interleave inside a
// line.  The text stays on the stack unless it is long: error() may run while a fatal
// signal is handled.
struct line_text {
  char small[4096];
  char *data;  // small, or a heap block once the text outgrew it
  size_t len;
  size_t cap;
};

static void line_init(line_text *t) {
  t->data = t->small;
  t->len = 0;
  t->cap = sizeof t->small;
  t->small[0] = '\0';
}

static void line_free(line_text *t) {
  if (t->data != t->small) free(t->data);
}

static void line_vappend(line_text *t, const char *fmt, va_list args) {
  va_list again;
  va_copy(again, args);
  int n = vsnprintf(t->data + t->len, t->cap - t->len, fmt, args);
  if (n < 0) n = 0;  // an encoding error: the text is dropped
  if (static_cast<size_t>(n) >= t->cap - t->len) {
    size_t cap = t->len + static_cast<size_t>(n) + 1;
    char *bigger = static_cast<char *>(xmalloc(cap));
    memcpy(bigger, t->data, t->len);
    line_free(t);
    t->data = bigger;
    t->cap = cap;
    vsnprintf(t->data + t->len, t->cap - t->len, fmt, again);
  }
  va_end(again);
  t->len += static_cast<size_t>(n);
}

static void line_append(line_text *t, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
static void line_append(line_text *t, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  line_vappend(t, fmt, args);
  va_end(args);
}

void (*output_line_lock)(int take) = nullptr;

// Writes all of `t` to `fd`, in one write unless the system takes only part of it.
static bool write_line(int fd, const line_text *t) {
  if (output_line_lock != nullptr) output_line_lock(1);
  size_t off = 0;
  bool written = true;
  while (off < t->len) {
    ssize_t w = write(fd, t->data + off, t->len - off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      written = false;
      break;
    }
    off += static_cast<size_t>(w);
  }
  if (output_line_lock != nullptr) output_line_lock(0);
  return written;
}

// A message could not be written to standard output (close_stdout reports it).
static bool stdout_write_failed = false;

void note_stdout_write_failed(void) { stdout_write_failed = true; }

// The prefix of an error line: the position when known, else the program name (with the
// recursion level in sub-makes).  `fatal_form` puts " *** " in place of the trailing blank.
static void error_prefix(line_text *t, const floc *flocp, bool fatal_form) {
  if (flocp && flocp->filenm)
    line_append(t, fatal_form ? "%s:%lu: *** " : "%s:%lu: ", flocp->filenm, flocp->lineno);
  else if (makelevel == 0)
    line_append(t, fatal_form ? "%s: *** " : "%s: ", program);
  else
    line_append(t, fatal_form ? "%s[%u]: *** " : "%s[%u]: ", program, makelevel);
}

// Formats one diagnostic line and writes it to stderr at once.
static void write_error(const floc *flocp, bool fatal_form, const char *fmt, va_list args) {
  line_text t;
  line_init(&t);
  error_prefix(&t, flocp, fatal_form);
  line_vappend(&t, fmt, args);
  line_append(&t, "%s", fatal_form ? _(".  Stop.\n") : "\n");
  fflush(stderr);
  (void) write_line(2, &t);
  line_free(&t);
}

// error() without the directory line; used where stdout may be gone.
static void verror(const floc *flocp, const char *fmt, va_list args) {
  write_error(flocp, false, fmt, args);
}

void message(int prefix, const char *fmt, ...) {
  log_working_directory(1);
  fflush(stdout);
  if (fmt == nullptr) return;
  line_text t;
  line_init(&t);
  if (prefix) {
    if (makelevel == 0)
      line_append(&t, "%s: ", program);
    else
      line_append(&t, "%s[%u]: ", program, makelevel);
  }
  va_list args;
  va_start(args, fmt);
  line_vappend(&t, fmt, args);
  va_end(args);
  line_append(&t, "\n");
  if (!write_line(1, &t)) stdout_write_failed = true;
  line_free(&t);
}

void error(const floc *flocp, const char *fmt, ...) {
  log_working_directory(1);
  va_list args;
  va_start(args, fmt);
  verror(flocp, fmt, args);
  va_end(args);
}

void fatal(const floc *flocp, const char *fmt, ...) {
  log_working_directory(1);
  va_list args;
  va_start(args, fmt);
  write_error(flocp, true, fmt, args);
  va_end(args);
  die(2);
}

void perror_with_name(const char *str, const char *name) {
  error(NILF, _("%s%s: %s"), str, name, strerror(errno));
}

void pfatal_with_name(const char *name) { fatal(NILF, _("%s: %s"), name, strerror(errno)); }

// The state last announced by log_working_directory: 1 after "Entering".
static int entered = 0;

void log_working_directory(int entering) {
  if (!print_directory_flag || entering == entered) return;
  entered = entering;

  if (output_line_lock != nullptr) output_line_lock(1);
  if (print_data_base_flag) fputs("# ", stdout);

  if (starting_directory == nullptr) {
    if (makelevel == 0)
      printf(entering ? _("%s: Entering an unknown directory\n")
                      : _("%s: Leaving an unknown directory\n"),
             program);
    else
      printf(entering ? _("%s[%u]: Entering an unknown directory\n")
                      : _("%s[%u]: Leaving an unknown directory\n"),
             program, makelevel);
  } else {
    if (makelevel == 0)
      printf(entering ? _("%s: Entering directory `%s'\n") : _("%s: Leaving directory `%s'\n"),
             program, starting_directory);
    else
      printf(
          entering ? _("%s[%u]: Entering directory `%s'\n") : _("%s[%u]: Leaving directory `%s'\n"),
          program, makelevel, starting_directory);
  }
  fflush(stdout);
  if (output_line_lock != nullptr) output_line_lock(0);
}

// Reports through the error prefixes without touching stdout.
static void report_without_stdout(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void report_without_stdout(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  verror(NILF, fmt, args);
  va_end(args);
}

void close_stdout(void) {
  int prev_fail = ferror(stdout) || stdout_write_failed;
  int close_fail = fclose(stdout) != 0;
  if (!prev_fail && !close_fail) return;
  // stdout is closed now, so the directory line must not be attempted.
  if (close_fail)
    report_without_stdout(_("write error: %s"), strerror(errno));
  else
    report_without_stdout(_("write error"));
  // This runs as an exit handler, where calling exit again is not allowed.
  _exit(1);
}

// ---- Memory ----

[[noreturn]] static void out_of_memory(void) { fatal(NILF, _("virtual memory exhausted")); }

static pthread_t main_thread;

// The handler of operator new: fatal on the main thread, as for xmalloc. A worker thread
// cannot end the run itself; it keeps the standard failure.
static void new_failed(void) {
  if (pthread_equal(pthread_self(), main_thread)) out_of_memory();
  throw std::bad_alloc();
}

void handle_allocation_failures(void) {
  main_thread = pthread_self();
  std::set_new_handler(new_failed);
}

void *xmalloc(size_t size) {
  void *p = malloc(size ? size : 1);
  if (p == nullptr) out_of_memory();
  return p;
}

void *xcalloc(size_t size) {
  // Small records (names, prerequisites, files: thousands per makefile) come from
  // malloc's per-thread cache, which calloc passes by; large blocks keep calloc,
  // which need not clear memory fresh from the system.
  if (size <= 1024) {
    void *p = malloc(size ? size : 1);
    if (p == nullptr) out_of_memory();
    return memset(p, 0, size);
  }
  void *p = calloc(size, 1);
  if (p == nullptr) out_of_memory();
  return p;
}

void *xrealloc(void *ptr, size_t size) {
  if (size == 0) size = 1;
  void *p = ptr ? realloc(ptr, size) : malloc(size);
  if (p == nullptr) out_of_memory();
  return p;
}

char *xstrdup(const char *s) {
  size_t n = strlen(s) + 1;
  char *p = static_cast<char *>(xmalloc(n));
  memcpy(p, s, n);
  return p;
}

char *xstrndup(const char *s, size_t n) {
  char *p = static_cast<char *>(xmalloc(n + 1));
  strncpy(p, s, n);  // stops at a NUL in s and NUL-fills the rest
  p[n] = '\0';
  return p;
}

// ---- Text ----

char *next_token(const char *s) {
  while (isblank_char(*s)) ++s;
  return const_cast<char *>(s);
}

char *end_of_token(const char *s) { return const_cast<char *>(s + strcspn(s, " \t")); }

char *find_next_token(const char **ptr, unsigned int *lengthptr) {
  const char *p = next_token(*ptr);
  if (*p == '\0') return nullptr;
  *ptr = end_of_token(p);
  if (lengthptr != nullptr) *lengthptr = static_cast<unsigned int>(*ptr - p);
  return const_cast<char *>(p);
}

char *lindex(const char *s, const char *limit, int c) {
  if (limit <= s) return nullptr;
  return static_cast<char *>(const_cast<void *>(memchr(s, c, static_cast<size_t>(limit - s))));
}

char *collapse_continuations(char *line) {
  char *in = strchr(line, '\n');
  if (in == nullptr) return line;

  char *out = in;
  while (out > line && out[-1] == '\\') --out;

  while (*in != '\0') {
    // `in` is at a newline: N backslashes before it escape it when N is odd,
    // and each pair of them stands for one literal backslash.
    char *p = in;
    while (p > line && p[-1] == '\\') --p;
    size_t nbs = static_cast<size_t>(in - p);
    bool escaped = (nbs & 1) != 0;
    memset(out, '\\', nbs / 2);
    out += nbs / 2;
    ++in;

    if (escaped) {
      in = next_token(in);
      while (out > line && isblank_char(out[-1])) --out;
      *out++ = ' ';
    } else {
      *out++ = '\n';
    }

    // Copy up to the next newline, holding back a backslash run that
    // directly precedes it.
    for (;;) {
      size_t run = strcspn(in, "\\\n");
      memmove(out, in, run);
      out += run;
      in += run;
      if (*in != '\\') break;
      char *q = in;
      while (*q == '\\') ++q;
      if (*q == '\n') {
        in = q;
        break;
      }
      memmove(out, in, static_cast<size_t>(q - in));
      out += q - in;
      in = q;
    }
  }

  *out = '\0';
  return line;
}

// The buffer of concat() and its capacity, kept across calls.
static char *result = nullptr;
static size_t rlen = 0;

const char *concat(unsigned int num, ...) {
  size_t ri = 0;
  va_list args;
  va_start(args, num);
  while (num-- > 0) {
    const char *s = va_arg(args, const char *);
    size_t l = s ? strlen(s) : 0;
    if (l == 0) continue;
    if (ri + l > rlen) {
      rlen = ((rlen ? rlen : 60) + l) * 2;
      result = static_cast<char *>(xrealloc(result, rlen));
    }
    memcpy(result + ri, s, l);
    ri += l;
  }
  va_end(args);

  if (ri == rlen) {
    rlen = (rlen ? rlen : 60) * 2;
    result = static_cast<char *>(xrealloc(result, rlen));
  }
  result[ri] = '\0';
  return result;
}

void print_spaces(unsigned int n) {
  static const char spaces[] = "                                                                ";
  const unsigned int chunk = sizeof spaces - 1;
  while (n > chunk) {
    fwrite(spaces, 1, chunk, stdout);
    n -= chunk;
  }
  fwrite(spaces, 1, n, stdout);
}

int alpha_compare(const void *a, const void *b) {
  const char *s1 = *static_cast<const char *const *>(a);
  const char *s2 = *static_cast<const char *const *>(b);
  if (*s1 != *s2) return static_cast<signed char>(*s1) - static_cast<signed char>(*s2);
  return strcmp(s1, s2);
}

// ---- Prerequisite chains ----

#if defined(__SANITIZE_ADDRESS__)
static const size_t POOL_GAP = 16;
#else
static const size_t POOL_GAP = 0;
#endif
// A block's header, padded so that the records after it are aligned as malloc's are.
struct pool_block {
  struct pool_block *next;  // the block filled before this one
};
static const size_t POOL_HEADER = (sizeof(struct pool_block) + alignof(max_align_t) - 1) &
                                  ~(alignof(max_align_t) - 1);

static unsigned char *pool_records(struct pool_block *b) {
  return reinterpret_cast<unsigned char *>(b) + POOL_HEADER;
}

void *pool_take(struct record_pool *pool) {
  if (pool->left == 0) {
    pool->stride =
        (pool->size + POOL_GAP + alignof(max_align_t) - 1) & ~(alignof(max_align_t) - 1);
    const size_t stride = pool->stride;
    struct pool_block *b =
        static_cast<struct pool_block *>(xmalloc(POOL_HEADER + pool->per_block * stride));
    b->next = pool->blocks;
    pool->blocks = b;
    pool->next = pool_records(b);
    pool->left = pool->per_block;
#if defined(__SANITIZE_ADDRESS__)
    ASAN_POISON_MEMORY_REGION(pool->next, pool->per_block * stride);
#endif
  }
  void *r = pool->next;
#if defined(__SANITIZE_ADDRESS__)
  ASAN_UNPOISON_MEMORY_REGION(r, pool->size);
#endif
  pool->next += pool->stride;
  --pool->left;
  return r;
}

bool pool_any(const struct record_pool *pool, bool (*fn)(void *record, void *arg), void *arg) {
  const size_t stride = pool->stride;
  for (struct pool_block *b = pool->blocks; b != nullptr; b = b->next) {
    const size_t made = b == pool->blocks ? pool->per_block - pool->left : pool->per_block;
    for (size_t i = 0; i < made; ++i)
      if (fn(pool_records(b) + i * stride, arg)) return true;
  }
  return false;
}

// ---- Prerequisite chains ----

// Links come from a pool: most live for the whole run, and the few freed ones wait on a
// free list for the next link. Under AddressSanitizer a freed link stays poisoned and
// is never reused, and freeing it again is reported, so that a link used after its
// free or freed twice is still caught.
static struct record_pool dep_pool = {sizeof(struct dep), 1024, nullptr, 0, nullptr, 0};
static struct dep *free_deps = nullptr;  // freed links, chained through `next`

struct dep *alloc_dep(void) {
  if (free_deps != nullptr) {
    struct dep *d = free_deps;
    free_deps = d->next;
    memset(d, 0, sizeof *d);
    return d;
  }
  struct dep *d = static_cast<struct dep *>(pool_take(&dep_pool));
  memset(d, 0, sizeof *d);
  return d;
}

void free_dep(struct dep *d) {
#if defined(__SANITIZE_ADDRESS__)
  if (__asan_address_is_poisoned(d)) {
    fprintf(stderr, "free_dep: link %p freed twice\n", static_cast<void *>(d));
    abort();
  }
  ASAN_POISON_MEMORY_REGION(d, sizeof *d);
#else
  d->next = free_deps;
  free_deps = d;
#endif
}

void *alloc_chain_element(unsigned int size) {
  return size == sizeof(struct dep) ? alloc_dep() : xcalloc(size);
}

struct dep *copy_dep_chain(const struct dep *d) {
  struct dep *first = nullptr;
  struct dep **tail = &first;
  for (; d != nullptr; d = d->next) {
    struct dep *c = alloc_dep();
    memcpy(c, d, sizeof(struct dep));
    if (c->need_2nd_expansion && c->name != nullptr) c->name = xstrdup(c->name);
    c->next = nullptr;
    *tail = c;
    tail = &c->next;
  }
  return first;
}

void free_dep_chain(struct dep *d) {
  while (d != nullptr) {
    struct dep *next = d->next;
    free_dep(d);
    d = next;
  }
}

void free_ns_chain(struct nameseq *ns) {
  while (ns != nullptr) {
    struct nameseq *next = ns->next;
    free(ns);
    ns = next;
  }
}

// ---- Privilege hooks: this system runs with one set of privileges ----

void user_access(void) {}
void make_access(void) {}
void child_access(void) {}

size_t usable_stack_size(void) {
  const uint64_t cap = static_cast<uint64_t>(64) << 20;
  uint64_t limit = cap;
  struct rlimit rl;
  if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < cap)
    limit = rl.rlim_cur;
  return static_cast<size_t>(limit);
}
