// Makefile loading: which makefiles are read and in what order (MAKEFILES, -f, the
// default names, include), finding them along the include path and through `~`,
// the list of makefiles read, and reading text that is not a file (eval).
#include "reader/read.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/debug.h"
#include "core/fs.h"
#include "core/scoped.h"
#include "core/strcache.h"
#include "driver/switches.h"
#include "files/file.h"
#include "reader/conditional.h"
#include "reader/eval.h"
#include "reader/nameseq.h"
#include "reader/readahead.h"
#include "reader/readline.h"
#include "search/dir.h"
#include "variables/assign.h"
#include "variables/expand.h"
#include "variables/variable.h"

const struct floc *reading_file = nullptr;
struct dep *read_makefiles = nullptr;
const char **include_directories = nullptr;

static const char *const default_makefiles[] = {"ZUQmakefile", "makefile", "Makefile", nullptr};

// The installation's include directory comes first; here it is the same as the third.
#ifndef INCLUDEDIR
#define INCLUDEDIR "/usr/local/include"
#endif
static const char *const default_include_directories[] = {
    INCLUDEDIR, "/usr/zuq/include", "/usr/local/include", "/usr/include", nullptr};

// Makefiles (and evaluated texts) being read, one inside the other.
static unsigned int reading_depth = 0;
// The makefiles open for reading, outermost first.
static struct ebuffer *open_makefiles[MAX_INCLUDE_DEPTH + 1];
static unsigned int open_makefile_count = 0;

void reset_reading_state(void) {
  while (open_makefile_count > 0) {
    struct ebuffer *ebuf = open_makefiles[--open_makefile_count];
    if (ebuf->fd >= 0) close(ebuf->fd);
    ebuffer_free(ebuf);
    free(ebuf);
  }
  reading_depth = 0;
  reading_file = nullptr;
  reset_conditionals();
}

// Expands `text` with --warn-undefined-variables off; allocated.
static char *quiet_expand(const char *text) {
  scoped_set<int> quiet(warn_undefined_variables_flag, 0);
  return allocated_variable_expand(text);
}

char *tilde_expand(const char *name) {
  if (name[1] == '/' || name[1] == '\0') {
    char *home_dir = quiet_expand("$(HOME)");
    const char *home = home_dir;
    if (home[0] == '\0') home = getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
      home = nullptr;
      const char *logname = getlogin();
      struct passwd *pw = logname ? getpwnam(logname) : nullptr;
      if (pw != nullptr) home = pw->pw_dir;
    }
    char *result = nullptr;
    if (home != nullptr) {
      std::string full(home);
      full += name + 1;
      result = xstrdup(full.c_str());
    }
    free(home_dir);
    return result;
  }

  const char *slash = strchr(name + 1, '/');
  std::string user =
      slash ? std::string(name + 1, static_cast<size_t>(slash - name - 1)) : std::string(name + 1);
  struct passwd *pw = getpwnam(user.c_str());
  if (pw == nullptr) return nullptr;
  std::string full(pw->pw_dir);
  if (slash != nullptr) {
    full += '/';
    full += slash + 1;
  }
  return xstrdup(full.c_str());
}

// Prints the "Reading makefile" trace with the flags' texts.
static void trace_reading(const char *filename, int flags) {
  if (!ISDB(DEBUG_VERBOSE)) return;
  printf(_("Reading makefile `%s'"), filename);
  if (flags & MF_NO_DEFAULT_GOAL) printf("%s", _(" (no default goal)"));
  if (flags & MF_INCLUDED) printf("%s", _(" (search path)"));
  if (flags & MF_DONTCARE) printf("%s", _(" (don't care)"));
  if (flags & MF_NO_TILDE) printf("%s", _(" (no ~ expansion)"));
  puts("...");
  fflush(stdout);
}

// Opens `*filename`, searching the include path for an included relative name; on
// success *filename is the name it was found under.  errno is the first attempt's.
// The descriptor (-1 when none could be opened) is close-on-exec, so recipes never
// inherit it.
static int open_makefile(const char **filename, int flags) {
  int fd = open(*filename, O_RDONLY | O_CLOEXEC);
  int makefile_errno = errno;
  if (fd < 0 && (flags & MF_INCLUDED) && **filename != '/' && include_directories) {
    for (const char **dir = include_directories; *dir != nullptr; ++dir) {
      std::string path(*dir);
      path += '/';
      path += *filename;
      fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        *filename = strcache_add(path.c_str());
        break;
      }
    }
  }
  if (fd < 0) errno = makefile_errno;
  return fd;
}

// eval_makefile for a makefile whose text may have been read ahead (`ahead`, or null).
static int eval_makefile_ahead(const char *filename, int flags,
                               const struct read_ahead_file *ahead) {
  filename = strcache_add(filename);
  struct floc given = {filename, 1};
  if (reading_depth >= MAX_INCLUDE_DEPTH)
    fatal(reading_file, _("%s: makefiles nested more than %d deep"), filename, MAX_INCLUDE_DEPTH);
  trace_reading(filename, flags);

  if (!(flags & MF_NO_TILDE) && filename[0] == '~') {
    char *expanded = tilde_expand(filename);
    if (expanded != nullptr) {
      filename = strcache_add(expanded);
      free(expanded);
    }
  }

  int fd = ahead != nullptr ? -1 : open_makefile(&filename, flags);
  int open_errno = errno;

  // The makefile is listed whether or not it could be read.
  struct file *f = lookup_file(filename);
  if (f == nullptr) f = enter_file(filename);
  struct dep *d = alloc_dep();
  d->file = f;
  d->changed = static_cast<unsigned int>(flags);
  d->dontcare = (flags & MF_DONTCARE) != 0;
  d->next = read_makefiles;
  read_makefiles = d;
  filename = f->name;

  if (fd < 0 && ahead == nullptr) {
    if (open_errno != ENOENT && open_errno != ENOTDIR) d->changed |= MF_UNREADABLE;
    errno = open_errno;
    return 0;
  }
  do_variable_definition(&given, "MAKEFILE_LIST", filename, o_file, f_append, 0);

  // On the heap, so that reset_reading_state can still reach it after a fatal error.
  struct ebuffer *ebuf = static_cast<struct ebuffer *>(xmalloc(sizeof *ebuf));
  // The descriptor's status is the one the makefile's time stamp will be read from
  // (makefiles are checked for remaking right after reading), and its size spares
  // the read that would find the end.
  struct stat st;
  if (ahead != nullptr) {
    ebuffer_init_ahead(ebuf, ahead->text, ahead->size, given.filenm);
    fs_keep_status(filename, &ahead->st);
  } else {
    ebuffer_init_file(ebuf, fd, given.filenm);
    if (fs_fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      fs_keep_status(filename, &st);
      ebuf->known_size = static_cast<size_t>(st.st_size);
    }
  }
  const struct floc *saved = reading_file;
  reading_file = &ebuf->floc;
  ++reading_depth;
  open_makefiles[open_makefile_count++] = ebuf;
  eval(ebuf, !(flags & MF_NO_DEFAULT_GOAL));
  --open_makefile_count;
  --reading_depth;
  reading_file = saved;
  if (fd >= 0) close(fd);
  ebuffer_free(ebuf);
  free(ebuf);
  return 1;
}

int eval_makefile(const char *filename, int flags) {
  return eval_makefile_ahead(filename, flags, nullptr);
}

// Makefiles read ahead in one batch, and the batches being read at a time: the reader
// evaluates one while the next ones are read, so that a worker slow to run for a while
// does not keep it waiting.
static const size_t READ_AHEAD_BATCH = 128;
static const size_t READ_AHEAD_DEPTH = 4;

void eval_include(char *names, int noerror, int set_default, const struct floc *flocp) {
  char *p = names;
  struct nameseq *included = PARSE_FILE_SEQ(&p, nameseq, 0, nullptr, NAMES_NO_ARCHIVE);

  struct conditionals new_conditionals;
  struct conditionals *saved = install_conditionals(&new_conditionals);
  int flags = MF_INCLUDED | MF_NO_TILDE | (noerror ? MF_DONTCARE : 0) |
              (set_default ? 0 : MF_NO_DEFAULT_GOAL);
  std::vector<const char *> list;
  for (struct nameseq *ns = included, *next; ns != nullptr; ns = next) {
    next = ns->next;
    list.push_back(ns->name);
    free(ns);
  }
  // Many makefiles (dependency files) are read ahead, batches being read while the one
  // before them is evaluated; each is still evaluated in its turn as if read then, and
  // one the workers have not come to yet is read then.
  const bool ahead = list.size() >= READ_AHEAD_MIN;
  const size_t nbatches = (list.size() + READ_AHEAD_BATCH - 1) / READ_AHEAD_BATCH;
  struct read_ahead_batch batches[READ_AHEAD_DEPTH];
  auto begin = [&](size_t k) {
    const size_t first = k * READ_AHEAD_BATCH;
    read_ahead_begin(&batches[k % READ_AHEAD_DEPTH], list.data() + first,
                     std::min(list.size() - first, READ_AHEAD_BATCH));
  };
  if (ahead)
    for (size_t k = 0; k < std::min(nbatches, READ_AHEAD_DEPTH); ++k) begin(k);
  for (size_t k = 0; k < nbatches; ++k) {
    const size_t first = k * READ_AHEAD_BATCH;
    struct read_ahead_batch &batch = batches[k % READ_AHEAD_DEPTH];
    const size_t count = std::min(list.size() - first, READ_AHEAD_BATCH);
    for (size_t i = 0; i < count; ++i) {
      const char *name = list[first + i];
      const struct read_ahead_file *text = ahead ? read_ahead_take(&batch, i) : nullptr;
      if (!eval_makefile_ahead(name, flags, text) && !noerror)
        error(flocp, "%s: %s", name, strerror(errno));
    }
    if (ahead) {
      read_ahead_end(&batch);
      if (k + READ_AHEAD_DEPTH < nbatches) begin(k + READ_AHEAD_DEPTH);
    }
  }
  restore_conditionals(saved);
}

void eval_buffer(char *buffer) {
  struct ebuffer ebuf;
  struct floc none = {nullptr, 0};
  ebuffer_init_text(&ebuf, buffer, reading_file ? reading_file : &none);

  const struct floc *saved = reading_file;
  reading_file = &ebuf.floc;
  struct conditionals new_conditionals;
  struct conditionals *saved_conditionals = install_conditionals(&new_conditionals);
  ++reading_depth;
  eval(&ebuf, 1);
  --reading_depth;
  restore_conditionals(saved_conditionals);
  reading_file = saved;
}

// Adds `dir` to `out` when it is an existing directory, without trailing slashes.
static void add_include_dir(std::vector<const char *> &out, const char *dir) {
  struct stat st;
  if (fs_stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) return;
  size_t len = strlen(dir);
  while (len > 1 && dir[len - 1] == '/') --len;
  out.push_back(strcache_add_len(dir, len));
}

void construct_include_path(const char **arg_dirs) {
  std::vector<const char *> dirs;
  if (arg_dirs != nullptr) {
    for (const char **a = arg_dirs; *a != nullptr; ++a) {
      char *expanded = (*a)[0] == '~' ? tilde_expand(*a) : nullptr;
      add_include_dir(dirs, expanded ? expanded : *a);
      free(expanded);
    }
  }
  for (const char *const *d = default_include_directories; *d != nullptr; ++d)
    add_include_dir(dirs, *d);

  const char **list = static_cast<const char **>(xmalloc((dirs.size() + 1) * sizeof(char *)));
  for (size_t i = 0; i < dirs.size(); ++i) {
    list[i] = dirs[i];
    do_variable_definition(NILF, ".INCLUDE_DIRS", dirs[i], o_default, f_append, 0);
  }
  list[dirs.size()] = nullptr;
  free(include_directories);
  include_directories = list;
}

// Reads the -f makefiles (or the first default makefile that exists).
static void read_named_makefiles(const char **names) {
  unsigned int num_makefiles = 0;
  if (names != nullptr) {
    for (const char **m = names; *m != nullptr; ++m) {
      struct dep *tail = read_makefiles;
      if (!eval_makefile(*m, 0)) perror_with_name("", *m);
      struct dep *d = read_makefiles;
      while (d->next != tail) d = d->next;
      *m = d->file->name;
      ++num_makefiles;
    }
  }
  if (num_makefiles > 0) return;

  for (const char *const *p = default_makefiles; *p != nullptr; ++p) {
    if (file_exists_p(*p)) {
      if (!eval_makefile(*p, 0)) perror_with_name("", *p);
      return;
    }
  }
  // None exists: list them all so that one of them may be made.
  struct dep **tail = &read_makefiles;
  while (*tail != nullptr) tail = &(*tail)->next;
  for (const char *const *p = default_makefiles; *p != nullptr; ++p) {
    struct dep *d = alloc_dep();
    d->file = enter_file(strcache_add(*p));
    d->dontcare = 1;
    d->changed = MF_DONTCARE;
    *tail = d;
    tail = &d->next;
  }
}

struct dep *read_all_makefiles(const char **names) {
  define_variable_in_set("MAKEFILE_LIST", 13, "", o_file, 0, current_variable_set_list->set, NILF);
  DBF(DEBUG_BASIC, "Reading makefiles...\n");

  char *value = quiet_expand("$(MAKEFILES)");
  const char *p = value;
  unsigned int len;
  for (char *name; (name = find_next_token(&p, &len)) != nullptr;) {
    std::string word(name, len);
    eval_makefile(word.c_str(), MF_NO_DEFAULT_GOAL | MF_INCLUDED | MF_DONTCARE);
  }
  free(value);

  read_named_makefiles(names);
  return read_makefiles;
}
