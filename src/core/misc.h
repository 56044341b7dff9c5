// Core services shared by every module: diagnostics with the program's
// prefixes, allocation wrappers, whitespace-token scanners and small text helpers.
#ifndef ZUQ_CORE_MISC_H
#define ZUQ_CORE_MISC_H

#include <libintl.h>
#include <stddef.h>

// Message translation (domain "make").
#define _(msgid) gettext(msgid)
#define N_(msgid) (msgid)

// A position in a makefile; a null `filenm` means "no position".
struct floc {
  const char *filenm;    // makefile name, may be null
  unsigned long lineno;  // 1-based line number
};
#define NILF (static_cast<const floc *>(nullptr))

struct dep;
struct nameseq;

// ---- Provided by the program driver ----
[[noreturn]] void die(int status);

// ---- Who speaks in messages; the program driver sets it at start-up ----
extern const char *program;       // message prefix: argv[0] after its last "/"
extern unsigned int makelevel;    // recursion depth from MAKELEVEL
extern char *starting_directory;  // directory the directory lines name, null if unknown
void set_program(const char *name);
void set_makelevel(unsigned int level);
void set_starting_directory(char *dir);

// ---- Set by the output synchronisation of parallel jobs ----
// While set, called with 1 before and 0 after each line of ours is written, so that it
// never lands inside a block another make is printing.
extern void (*output_line_lock)(int take);

// ---- Diagnostics ----
// Format texts are the caller's, already translated (pass _("...")); the
// prefixes and the texts these routines add themselves are handled here.
// Informational line on stdout; with a nonzero prefix it starts "prog: " or "prog[N]: ".
void message(int prefix, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Non-fatal error line on stderr, prefixed by the position or the program name.
void error(const floc *flocp, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Fatal error on stderr ("*** ... .  Stop."), then die(2).
[[noreturn]] void fatal(const floc *flocp, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
// error() without position: "<str><name>: <strerror(errno)>".
void perror_with_name(const char *str, const char *name);
// fatal() without position: "<name>: <strerror(errno)>".
[[noreturn]] void pfatal_with_name(const char *name);
// Prints the "Entering"/"Leaving directory" line when -w is on and the state changes.
void log_working_directory(int entering);
// At-exit check: closes stdout and exits with status 1 on a write error.
void close_stdout(void);
// Records that text meant for standard output could not be written (close_stdout reports it).
void note_stdout_write_failed(void);

// ---- Memory: never return null; exhaustion is fatal ----
void *xmalloc(size_t size);
void *xcalloc(size_t size);
void *xrealloc(void *ptr, size_t size);
char *xstrdup(const char *s);
// n+1 bytes: the first n bytes of s (NUL-filled after a NUL in s), NUL at index n.
char *xstrndup(const char *s, size_t n);
// Makes a failed operator new on the calling (main) thread end the run like xmalloc's.
void handle_allocation_failures(void);

// ---- Stack ----
// The stack a nesting check may count on: the current limit, at most 64 MiB (the room
// the kernel leaves below the main stack even when the limit is raised after exec).
size_t usable_stack_size(void);

// ---- Text ----
// Whitespace is exactly space and horizontal tab.
inline bool isblank_char(char c) { return c == ' ' || c == '\t'; }

// First position at or after s that is not whitespace.
char *next_token(const char *s);
// First position at or after s that is whitespace or the terminating NUL.
char *end_of_token(const char *s);
// Next token from *ptr (null when none); advances *ptr past it, stores its length.
char *find_next_token(const char **ptr, unsigned int *lengthptr);
// First c in [s, limit), not stopping at NUL; null when absent.
char *lindex(const char *s, const char *limit, int c);
// Joins backslash-newline continuations in place; returns line.
char *collapse_continuations(char *line);
// Concatenation of num strings (null counts as empty) in a shared buffer
// that the next call overwrites.
const char *concat(unsigned int num, ...);
// Writes n spaces to stdout.
void print_spaces(unsigned int n);
// qsort comparison over an array of `char *`.
int alpha_compare(const void *a, const void *b);

// ---- Record pools ----
// Records of one size carved from blocks of many that are never given back to malloc:
// no malloc header each, side by side in the order they were made. Under
// AddressSanitizer a poisoned gap follows each record and the unused rest of a block
// stays poisoned, so that an access past a record is still reported.
struct pool_block;
struct record_pool {
  size_t size;                // bytes of a record
  size_t per_block;           // records a block holds
  struct pool_block *blocks;  // newest first; never freed
  size_t left;                // records of the newest block not yet handed out
  unsigned char *next;        // the next one
  size_t stride;              // from one record to the next; set with the first block
};
// A record of pool->size bytes, not zeroed: the caller zeroes it (a constant size
// costs a few stores), so that a run making few touches only the memory of those.
void *pool_take(struct record_pool *pool);
// Calls fn(record, arg) on every record handed out, block after block, newest first,
// until fn returns true; returns whether it did.
bool pool_any(const struct record_pool *pool, bool (*fn)(void *record, void *arg), void *arg);

// ---- Prerequisite chains (records defined in files/file.h) ----
// Every link is made by alloc_dep (zeroed) and freed by free_dep: links are carved
// from blocks of many, without a malloc header each, and freed ones are reused.
struct dep *alloc_dep(void);
void free_dep(struct dep *d);
// A zeroed element of a name chain of `size` bytes: a link from alloc_dep when size
// is that of struct dep, else a malloc'ed record (freed with free).
void *alloc_chain_element(unsigned int size);
// Deep-enough copy of a chain; names needing second expansion are duplicated.
struct dep *copy_dep_chain(const struct dep *d);
// Free every record of the chain; names are not freed.
void free_dep_chain(struct dep *d);
void free_ns_chain(struct nameseq *ns);

// ---- Privilege hooks (no-ops in this system) ----
void user_access(void);
void make_access(void);
void child_access(void);

#endif  // ZUQ_CORE_MISC_H
