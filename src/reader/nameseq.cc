// Name lists and backslash quoting: parse_file_seq splits text into file names with
// `./` stripping, archive groups, `~` and wildcard expansion; the quoting helpers find
// characters that are not escaped by a backslash.
#include "reader/nameseq.h"

#include <dirent.h>
#include <errno.h>
#include <glob.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "archive/ar.h"
#include "core/fs.h"
#include "core/misc.h"
#include "core/strcache.h"
#include "files/file.h"
#include "reader/read.h"
#include "search/dir.h"

// find_char_unquote's work once a character of `set` was met `first_run` bytes into
// `string` (the text before it holds none).
static char *unquote_from(char *string, size_t first_run, const char *set, int ignorevars) {
  // Removing a backslash shifts the rest of the text left.  Rather than moving the tail
  // once per removal, copy from `r` to `w` while scanning and move the tail once at the end.
  char *r = string;
  char *w = string;
  for (size_t run = first_run;; run = strcspn(r, set)) {
    if (w != r) memmove(w, r, run);
    r += run;
    w += run;
    char c = *r;
    if (c == '\0') {
      *w = '\0';
      return nullptr;
    }
    if (c == '$' && ignorevars) {
      char open = r[1];
      if (open == '\0') {
        if (w != r) memmove(w, r, strlen(r) + 1);
        return nullptr;
      }
      *w++ = *r++;
      *w++ = *r++;
      if (open == '(' || open == '{') {
        char close = open == '(' ? ')' : '}';
        int depth = 1;
        while (*r != '\0') {
          char d = *r;
          *w++ = *r++;
          if (d == open) {
            ++depth;
          } else if (d == close && --depth == 0) {
            break;
          }
        }
      }
      continue;
    }
    // A stop character: count the backslashes directly before it (in the text as it
    // now stands), drop half of them, rounding up.
    char *k = w;
    while (k > string && k[-1] == '\\') --k;
    size_t n = static_cast<size_t>(w - k);
    if (n > 0) w -= (n + 1) / 2;
    if (n % 2 == 0) {
      if (w != r) memmove(w, r, strlen(r) + 1);
      return w;
    }
    *w++ = *r++;  // escaped: keep it as a literal character
  }
}

char *find_char_unquote(char *string, int stop1, int stop2, int blank, int ignorevars) {
  // The characters that need a closer look, for strcspn.
  char set[6];
  int n_set = 0;
  if (stop1) set[n_set++] = static_cast<char>(stop1);
  if (stop2) set[n_set++] = static_cast<char>(stop2);
  if (blank) set[n_set++] = ' ', set[n_set++] = '\t';
  if (ignorevars) set[n_set++] = '$';
  set[n_set] = '\0';

  // Mostly the text holds none of them: nothing to find and nothing to unquote.
  size_t run = strcspn(string, set);
  if (string[run] == '\0') return nullptr;
  return unquote_from(string, run, set, ignorevars);
}

char *find_percent(char *pattern) { return find_char_unquote(pattern, '%', 0, 0, 0); }

const char *find_percent_cached(const char **stringp) {
  const char *s = *stringp;
  if (*s == '%') return s;
  const char *pct = strchr(s, '%');
  if (pct == nullptr || pct[-1] != '\\') return pct;

  // Quoting must be removed: work in a private copy and intern the result.
  char *copy = xstrdup(s);
  char *res = find_char_unquote(copy, '%', 0, 0, 0);
  *stringp = strcache_add(copy);
  const char *result = res ? *stringp + (res - copy) : nullptr;
  free(copy);
  return result;
}

// Whether glob could make a difference for this name.
static bool needs_glob(const char *name) { return strpbrk(name, "*?[\\") != nullptr; }

// The C library's glob recurses once per directory level of a pattern, with a large
// frame each time; deeper patterns than this (no real tree is that deep) are taken
// as matching nothing rather than let it exhaust the stack.
#define MAX_GLOB_LEVELS 512

// Whether `pattern` has more directory levels than glob is trusted with.
static bool too_deep_for_glob(const char *pattern) {
  unsigned int levels = 0;
  for (const char *p = pattern; (p = strchr(p, '/')) != nullptr; ++p)
    if (++levels > MAX_GLOB_LEVELS) return true;
  return false;
}

// glob's lstat hook (the directory cache supplies the others).
static int glob_lstat(const char *path, struct stat *buf) { return fs_lstat(path, buf); }

// Most globbed names end in `*` and plain text (`src/*/*.c`), and glob compares every entry of
// the directories it lists for that last part with it, in the multibyte locale through wide
// characters. An entry that does not end in the text cannot match, so the listing of those
// directories passes it over before glob sees it. glob lists a directory only to match the
// part of the pattern after it, so the directories listed for the last part are those with
// as many path parts as come before it in the pattern; the filter is kept to patterns whose
// paths glob builds from the pattern's own parts (no `.`, `..` or empty parts, no `?`, `[`
// or `\`), where the count tells them apart.
namespace {

struct suffix_filter {
  const char *suffix = nullptr;  // the text after the last part's `*`; null: no filter
  size_t suffix_len = 0;
  unsigned int depth = 0;  // path parts before the last one
  void *(*opendir)(const char *) = nullptr;
  struct dirent *(*readdir)(void *) = nullptr;
  void (*closedir)(void *) = nullptr;
};
suffix_filter active_filter;  // while glob runs

struct filtered_stream {
  void *inner;
  bool filtered;
};

// Non-empty path parts of `path` ("." has none).
unsigned int path_parts(const char *path) {
  if (strcmp(path, ".") == 0) return 0;
  unsigned int n = 0;
  for (const char *p = path; *p != '\0';) {
    while (*p == '/') ++p;
    if (*p == '\0') break;
    ++n;
    while (*p != '\0' && *p != '/') ++p;
  }
  return n;
}

void *filter_opendir(const char *dir) {
  void *inner = active_filter.opendir(dir);
  if (inner == nullptr) return nullptr;
  filtered_stream *fs = static_cast<filtered_stream *>(xmalloc(sizeof *fs));
  fs->inner = inner;
  fs->filtered = path_parts(dir) == active_filter.depth;
  return fs;
}

struct dirent *filter_readdir(void *stream) {
  filtered_stream *fs = static_cast<filtered_stream *>(stream);
  for (;;) {
    struct dirent *e = active_filter.readdir(fs->inner);
    if (e == nullptr || !fs->filtered) return e;
    size_t n = strlen(e->d_name);
    if (n >= active_filter.suffix_len &&
        memcmp(e->d_name + n - active_filter.suffix_len, active_filter.suffix,
               active_filter.suffix_len) == 0)
      return e;
  }
}

void filter_closedir(void *stream) {
  filtered_stream *fs = static_cast<filtered_stream *>(stream);
  active_filter.closedir(fs->inner);
  free(fs);
}

// Puts the filter between glob and the directory listings for one glob of `pattern`, when
// the pattern allows it; the destructor takes it away.
class suffix_filter_scope {
 public:
  suffix_filter_scope(glob_t *gl, const char *pattern) : gl_(gl) {
    if (pattern[0] == '\0' || strpbrk(pattern, "?[\\") != nullptr) return;
    const char *last = strrchr(pattern, '/');
    const char *tail = last != nullptr ? last + 1 : pattern;
    if (tail[0] != '*' || tail[1] == '\0' || strchr(tail + 1, '*') != nullptr) return;
    // Every part before the last one is a real name or a glob of one.
    unsigned int depth = 0;
    for (const char *p = pattern; p < tail;) {
      const char *slash = strchr(p, '/');
      size_t len = static_cast<size_t>(slash - p);
      if (len == 0) {
        if (p != pattern) return;  // an empty part inside the pattern
      } else if ((len == 1 && p[0] == '.') || (len == 2 && p[0] == '.' && p[1] == '.')) {
        return;
      } else {
        ++depth;
      }
      p = slash + 1;
    }
    active_filter.suffix = tail + 1;
    active_filter.suffix_len = strlen(tail + 1);
    active_filter.depth = depth;
    active_filter.opendir = gl->gl_opendir;
    active_filter.readdir = gl->gl_readdir;
    active_filter.closedir = gl->gl_closedir;
    gl->gl_opendir = filter_opendir;
    gl->gl_readdir = filter_readdir;
    gl->gl_closedir = filter_closedir;
    installed_ = true;
  }
  ~suffix_filter_scope() {
    if (!installed_) return;
    gl_->gl_opendir = active_filter.opendir;
    gl_->gl_readdir = active_filter.readdir;
    gl_->gl_closedir = active_filter.closedir;
    active_filter = suffix_filter();
  }
  suffix_filter_scope(const suffix_filter_scope &) = delete;
  suffix_filter_scope &operator=(const suffix_filter_scope &) = delete;

 private:
  glob_t *gl_;
  bool installed_ = false;
};

}  // namespace

// Whether one of the words after `p` ends with ')', so that a name containing '(' there
// opens an archive group.  Words end at blanks, tabs, `stopchar` and the end of text.
static bool group_closes_later(const char *p, int stopchar) {
  while (*p != '\0') {
    while (*p != '\0' && (isblank_char(*p) || (stopchar && *p == stopchar))) ++p;
    const char *start = p;
    while (*p != '\0' && !isblank_char(*p) && !(stopchar && *p == stopchar)) ++p;
    if (p > start && p[-1] == ')') return true;
  }
  return false;
}

namespace {

// Builds the element list of one parse_file_seq call.
struct name_list {
  unsigned int size;
  const char *prefix;
  int flags;
  struct nameseq *head = nullptr;
  struct nameseq **tail = &head;

  // Appends an element named prefix + name (interned, or an allocated copy).
  void add(const char *name) {
    struct nameseq *ns = static_cast<struct nameseq *>(alloc_chain_element(size));
    if (prefix != nullptr) {
      std::string full(prefix);
      full += name;
      ns->name = (flags & NAMES_NO_INTERN) ? xstrdup(full.c_str()) : strcache_add(full.c_str());
    } else {
      ns->name = (flags & NAMES_NO_INTERN) ? xstrdup(name) : strcache_add(name);
    }
    *tail = ns;
    tail = &ns->next;
  }

  // Appends a chain from the archive member matcher, applying the prefix and ownership.
  void add_chain(struct nameseq *chain) {
    while (chain != nullptr) {
      struct nameseq *next = chain->next;
      chain->next = nullptr;
      if (prefix != nullptr) {
        std::string full(prefix);
        full += chain->name;
        chain->name =
            (flags & NAMES_NO_INTERN) ? xstrdup(full.c_str()) : strcache_add(full.c_str());
      } else if (flags & NAMES_NO_INTERN) {
        chain->name = xstrdup(chain->name);
      }
      *tail = chain;
      tail = &chain->next;
      chain = next;
    }
  }

  // Adds the name after `~`, archive and wildcard expansion.
  void add_expanded(const char *name, glob_t *gl);
};

void name_list::add_expanded(const char *name, glob_t *gl) {
  char *tilde = nullptr;
  if (name[0] == '~') {
    tilde = tilde_expand(name);
    if (tilde != nullptr) name = tilde;
  }
  char *arname = nullptr;
  char *memname = nullptr;
  const char *pattern = name;
  if (!(flags & NAMES_NO_ARCHIVE) && ar_name(name)) {
    ar_parse_name(name, &arname, &memname);
    pattern = arname;
  }

  const char *single[1] = {pattern};
  char **results = const_cast<char **>(single);
  size_t count = 1;
  bool globbed = false;
  // A name without glob characters stands for itself unless only existing names count.
  const bool wants_glob = needs_glob(pattern) || (flags & NAMES_EXISTING_ONLY);
  if (wants_glob && too_deep_for_glob(pattern)) {
    if (flags & NAMES_EXISTING_ONLY) count = 0;
  } else if (wants_glob) {
    dir_list_ahead_for_glob(pattern, gl);
    suffix_filter_scope filter(gl, pattern);
    switch (glob(pattern, GLOB_ALTDIRFUNC | GLOB_NOSORT, nullptr, gl)) {
      case 0:
        globbed = true;
        results = gl->gl_pathv;
        count = gl->gl_pathc;
        break;
      case GLOB_NOSPACE:
        fatal(NILF, _("virtual memory exhausted"));
      case GLOB_NOMATCH:
        if (flags & NAMES_EXISTING_ONLY) count = 0;
        break;
      default:
        break;
    }
  }

  // glob's order reversed, as the name list has always been built.
  for (size_t i = count; i-- > 0;) {
    if (memname == nullptr) {
      add(results[i]);
      continue;
    }
    struct nameseq *found = ar_glob(results[i], memname, size);
    if (found != nullptr) {
      add_chain(found);
    } else {
      std::string member(results[i]);
      member += '(';
      member += memname;
      member += ')';
      add(member.c_str());
    }
  }

  if (globbed) globfree(gl);
  fs_forget_listings();
  free(arname);
  free(tilde);
}

}  // namespace

void *parse_file_seq(char **stringp, unsigned int size, int stopchar, const char *prefix,
                     int flags) {
  name_list list;
  list.size =
      size < sizeof(struct nameseq) ? static_cast<unsigned int>(sizeof(struct nameseq)) : size;
  list.prefix = prefix;
  list.flags = flags;

  // Set up for the first name that needs the full treatment (most need none).
  glob_t gl;
  bool gl_ready = false;

  // A private work buffer per call: `~` expansion can expand variables, and through
  // them functions that parse names themselves.
  char *p = *stringp;
  size_t len = strlen(p);
  char small[256];
  char *work = len < sizeof small ? small : static_cast<char *>(xmalloc(len + 1));

  std::string group_prefix;  // "lib.a(" while inside an archive group
  bool in_group = false;
  std::string member;

  for (;;) {
    p = next_token(p);
    if (*p == '\0' || (stopchar && *p == stopchar)) break;
    char *s = p;
    char *e = find_char_unquote(p, stopchar, 0, 1, 0);
    if (e == nullptr) e = s + strlen(s);
    p = e;

    size_t nlen = static_cast<size_t>(e - s);
    if (!(flags & NAMES_KEEP_DOT_SLASH)) {
      while (nlen > 2 && s[0] == '.' && s[1] == '/') {
        s += 2;
        nlen -= 2;
        while (nlen > 0 && *s == '/') ++s, --nlen;
      }
      if (nlen == 0) s = const_cast<char *>("./"), nlen = 2;
    }
    memcpy(work, s, nlen);
    work[nlen] = '\0';
    const char *name = work;

    // Most names open no archive member or group, hold no glob character and start
    // with no `~`: they stand for themselves.
    if (!in_group && !(flags & NAMES_EXISTING_ONLY) && work[0] != '~' &&
        work[strcspn(work, "(*?[\\")] == '\0') {
      list.add(name);
      continue;
    }

    if (!(flags & NAMES_NO_ARCHIVE)) {
      if (in_group) {
        bool closes = work[nlen - 1] == ')';
        if (closes) in_group = false;
        if (closes && nlen == 1) continue;
        member = group_prefix;
        member += work;
        if (!closes) member += ')';
        name = member.c_str();
      } else if (work[0] != '(' && work[nlen - 1] != ')') {
        char *paren = strchr(work, '(');
        if (paren != nullptr && group_closes_later(p, stopchar)) {
          in_group = true;
          group_prefix.assign(work, static_cast<size_t>(paren + 1 - work));
          if (paren[1] == '\0') continue;
          member = work;
          member += ')';
          name = member.c_str();
        }
      }
    }

    if (flags & NAMES_NO_GLOB) {
      list.add(name);
    } else {
      if (!gl_ready) {
        memset(&gl, 0, sizeof gl);
        gl.gl_lstat = glob_lstat;
        dir_setup_glob(&gl);
        gl_ready = true;
      }
      list.add_expanded(name, &gl);
    }
  }

  if (work != small) free(work);
  *stringp = p;
  return list.head;
}
