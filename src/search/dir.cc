// The directory cache: each directory is read once, lazily, into a table of its entries;
// names found impossible by implicit rule search are remembered there too.
#include "search/dir.h"

#include <dirent.h>
#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "archive/ar.h"
#include "core/fs.h"
#include "core/hash.h"
#include "core/misc.h"
#include "core/strcache.h"

namespace {

struct dirfile {
  const char *name;
  short length;
  short impossible;  // marked impossible and not (yet) read from the directory
};

struct directory_contents {
  dev_t dev;
  ino_t ino;
  struct hash_table dirfiles;  // ht_vec null when the directory could not be opened
  struct fs_dir *dirstream;    // still being read; null once read completely
};

struct directory {
  const char *name;
  size_t length;                        // of the name
  struct directory_contents *contents;  // null when stat failed
};

// A cursor over a directory's entries, for glob.
struct dirstream {
  struct directory_contents *contents;
  void **dirfile_slot;
};

}  // namespace

static const struct dir_fact_hooks *fact_hooks;

static struct hash_table directories;
static struct hash_table directory_contents_table;
static unsigned int open_directories;
static const unsigned int MAX_OPEN_DIRECTORIES = 10;

static unsigned long directory_hash_1(const void *key) {
  return string_hash_1((static_cast<const struct directory *>(key))->name);
}
static unsigned long directory_hash_2(const void *key) {
  return string_hash_2((static_cast<const struct directory *>(key))->name);
}
static int directory_hash_cmp(const void *x, const void *y) {
  return strcmp((static_cast<const struct directory *>(x))->name,
                (static_cast<const struct directory *>(y))->name);
}

static unsigned long contents_hash_1(const void *key) {
  const struct directory_contents *dc = static_cast<const struct directory_contents *>(key);
  return (static_cast<unsigned long>(dc->dev) << 4) ^ (dc->ino & 0xffffffffUL);
}
static unsigned long contents_hash_2(const void *key) {
  const struct directory_contents *dc = static_cast<const struct directory_contents *>(key);
  return (static_cast<unsigned long>(dc->dev) << 4) ^ (~dc->ino & 0xffffffffUL);
}
static int contents_hash_cmp(const void *x, const void *y) {
  const struct directory_contents *a = static_cast<const struct directory_contents *>(x);
  const struct directory_contents *b = static_cast<const struct directory_contents *>(y);
  if (a->ino != b->ino) return a->ino < b->ino ? -1 : 1;
  if (a->dev != b->dev) return a->dev < b->dev ? -1 : 1;
  return 0;
}

// A directory's entry table is never listed, so it can use a hash that spreads
// similar names well: implicit rule search asks about very many names that differ
// only in a few characters, which the string hash of the listed tables clusters.
static unsigned long name_fnv(const char *name, unsigned long seed) {
  unsigned long h = seed;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p != '\0'; ++p)
    h = (h ^ *p) * 1099511628211UL;
  return h ^ (h >> 29);
}
static unsigned long dirfile_hash_1(const void *key) {
  return name_fnv((static_cast<const struct dirfile *>(key))->name, 14695981039346656037UL);
}
static unsigned long dirfile_hash_2(const void *key) {
  return name_fnv((static_cast<const struct dirfile *>(key))->name, 0x9e3779b97f4a7c15UL);
}
static int dirfile_hash_cmp(const void *x, const void *y) {
  const struct dirfile *a = static_cast<const struct dirfile *>(x);
  const struct dirfile *b = static_cast<const struct dirfile *>(y);
  if (a->length != b->length) return a->length - b->length;
  return strcmp(a->name, b->name);
}

void hash_init_directories(void) {
  hash_init(&directories, 199, directory_hash_1, directory_hash_2, directory_hash_cmp);
  hash_init(&directory_contents_table, 199, contents_hash_1, contents_hash_2, contents_hash_cmp);
}

static unsigned long dirfile_hash_tag(const void *key) {
  return string_strong_hash((static_cast<const struct dirfile *>(key))->name);
}

// Entry records live for the whole run: they come from blocks that are never freed,
// with no per-record overhead. An entry replaced by a later one is left in its block.
static struct dirfile *new_dirfile(void) {
  static const size_t PER_BLOCK = 4096;
  static struct dirfile *block;
  static size_t used = PER_BLOCK;
  static void *blocks;  // the chain of blocks, each starting with the previous one's address
  if (used == PER_BLOCK) {
    void **b = static_cast<void **>(xmalloc(sizeof(void *) + PER_BLOCK * sizeof(struct dirfile)));
    *b = blocks;
    blocks = b;
    block = reinterpret_cast<struct dirfile *>(b + 1);
    used = 0;
  }
  return &block[used++];
}

static void init_dirfiles(struct directory_contents *dc) {
  hash_init(&dc->dirfiles, 107, dirfile_hash_1, dirfile_hash_2, dirfile_hash_cmp);
  // Implicit rule search asks mostly about names that are not there: the tags'
  // filter answers those without probing.
  hash_use_tags(&dc->dirfiles, dirfile_hash_tag, true);
}

static int dir_contents_file_exists_p(struct directory_contents *dc, const char *filename);
static struct directory *find_directory_entry(const char *name);

// The record for the directory named by the first `length` bytes of `name`, reading
// nothing yet but its identity.
static struct directory *find_directory_len(const char *name, size_t length) {
  // Implicit rule search asks about a few directories (one, its RCS and its SCCS)
  // many times in turn: the records found last answer those without copying the
  // name or looking it up. Records are never freed, so the ones remembered stay valid.
  static struct directory *recent[4];
  static unsigned int next_recent;
  for (struct directory *dir : recent)
    if (dir != nullptr && dir->length == length && memcmp(dir->name, name, length) == 0) return dir;
  std::string copy(name, length);
  struct directory *dir = find_directory_entry(copy.c_str());
  recent[next_recent] = dir;
  next_recent = (next_recent + 1) % 4;
  return dir;
}

// The record for directory `name`, reading nothing yet but its identity.
static struct directory *find_directory(const char *name) {
  return find_directory_len(name, strlen(name));
}

// find_directory without the memory of the last answer.
static struct directory *find_directory_entry(const char *name) {
  struct directory key;
  key.name = name;
  void **slot = hash_find_slot(&directories, &key);
  if (!HASH_VACANT(*slot)) return static_cast<struct directory *>(*slot);

  struct directory *dir = static_cast<struct directory *>(xcalloc(sizeof(struct directory)));
  dir->name = strcache_add(name);
  dir->length = strlen(name);
  hash_insert_at(&directories, dir, slot);

  struct stat st;
  if (fs_stat(name, &st) < 0) return dir;

  struct directory_contents dc_key;
  dc_key.dev = st.st_dev;
  dc_key.ino = st.st_ino;
  void **dc_slot = hash_find_slot(&directory_contents_table, &dc_key);
  if (!HASH_VACANT(*dc_slot)) {
    dir->contents = static_cast<struct directory_contents *>(*dc_slot);
    return dir;
  }

  struct directory_contents *dc =
      static_cast<struct directory_contents *>(xcalloc(sizeof(struct directory_contents)));
  dc->dev = st.st_dev;
  dc->ino = st.st_ino;
  hash_insert_at(&directory_contents_table, dc, dc_slot);
  struct fs_dir *stream = fs_opendir(name);
  if (stream != nullptr) {
    dc->dirstream = stream;
    init_dirfiles(dc);
    ++open_directories;
    // Keep the number of open streams bounded: read this one to its end now.
    if (open_directories == MAX_OPEN_DIRECTORIES) dir_contents_file_exists_p(dc, nullptr);
  }
  dir->contents = dc;
  return dir;
}

// Whether `filename` is in the directory, reading entries only as far as needed; with no
// file name, reads the whole directory.
static int dir_contents_file_exists_p(struct directory_contents *dc, const char *filename) {
  if (dc == nullptr || dc->dirfiles.ht_vec == nullptr) return 0;

  if (filename != nullptr) {
    if (*filename == '\0') return 1;
    struct dirfile key;
    key.name = filename;
    key.length = static_cast<short>(strlen(filename));
    struct dirfile *df = static_cast<struct dirfile *>(hash_find_item(&dc->dirfiles, &key));
    if (df != nullptr) return !df->impossible;
  }

  if (dc->dirstream == nullptr) return 0;

  for (;;) {
    const char *entry = fs_readdir(dc->dirstream);
    if (entry == nullptr) break;
    struct dirfile *df = new_dirfile();
    size_t len = strlen(entry);
    df->name = strcache_add_len(entry, len);
    df->length = static_cast<short>(len);
    df->impossible = 0;
    void **slot = hash_find_slot(&dc->dirfiles, df);  // may hold an earlier impossible mark
    hash_insert_at(&dc->dirfiles, df, slot);
    if (filename != nullptr && strcmp(filename, entry) == 0) return 1;
  }

  if (errno != 0) fatal(NILF, "INTERNAL: readdir: %s\n", strerror(errno));
  --open_directories;
  fs_closedir(dc->dirstream);
  dc->dirstream = nullptr;
  return 0;
}

int dir_file_exists_p(const char *dirname, const char *filename) {
  return dir_contents_file_exists_p(find_directory(dirname)->contents, filename);
}

// The directory record of a path's directory part (up to its last '/'), as every
// question here asks; *file is set to the file part.
static struct directory *directory_of(const char *name, const char **file) {
  const char *slash = strrchr(name, '/');
  if (slash == nullptr) {
    *file = name;
    return find_directory_len(".", 1);
  }
  *file = slash + 1;
  if (slash == name) return find_directory_len("/", 1);
  return find_directory_len(name, static_cast<size_t>(slash - name));
}

int file_exists_p(const char *name) {
  if (ar_name(name)) return ar_member_date(name) != -1;
  const char *file;
  struct directory *dir = directory_of(name, &file);
  return dir_contents_file_exists_p(dir->contents, file);
}

// The contents record and entry table of `dir` that an impossible name is kept in:
// a directory that could not be examined gets a zeroed record, not entered in the
// table of contents.
static struct directory_contents *fact_contents(struct directory *dir) {
  if (dir->contents == nullptr) {
    dir->contents =
        static_cast<struct directory_contents *>(xcalloc(sizeof(struct directory_contents)));
    if (fact_hooks != nullptr) fact_hooks->contents_created(dir, dir->contents);
  }
  struct directory_contents *dc = dir->contents;
  if (dc->dirfiles.ht_vec == nullptr) init_dirfiles(dc);
  return dc;
}

void file_impossible(const char *filename) {
  const char *file;
  struct directory *dir = directory_of(filename, &file);
  struct directory_contents *dc = fact_contents(dir);

  struct dirfile *df = new_dirfile();
  size_t len = strlen(file);
  df->name = strcache_add_len(file, len);
  df->length = static_cast<short>(len);
  df->impossible = 1;
  void **slot = hash_find_slot(&dc->dirfiles, df);
  hash_insert_at(&dc->dirfiles, df, slot);
  if (fact_hooks != nullptr) fact_hooks->fact_added(dc, df->name);
}

int file_impossible_p(const char *filename) {
  const char *file;
  struct directory_contents *dc = directory_of(filename, &file)->contents;
  if (dc == nullptr || dc->dirfiles.ht_vec == nullptr) return 0;
  struct dirfile key;
  key.name = file;
  key.length = static_cast<short>(strlen(file));
  struct dirfile *df = static_cast<struct dirfile *>(hash_find_item(&dc->dirfiles, &key));
  if (df == nullptr) return fact_hooks != nullptr && fact_hooks->held_impossible(dc, file);
  return df->impossible;
}

// file_impossible_p_or_known for the name whose file part is `file`, in `dir`;
// `file_tag`, when not null, is the string_strong_hash of the file part.
static int impossible_or_known(struct directory *dir, const char *file,
                               const unsigned long *file_tag, struct known_name *known) {
  struct directory_contents *dc = dir->contents;
  known->contents = dc;
  known->file = file;
  known->entry = nullptr;
  if (dc == nullptr || dc->dirfiles.ht_vec == nullptr) return 0;
  struct dirfile key;
  key.name = file;
  key.length = static_cast<short>(strlen(file));
  struct dirfile *df = static_cast<struct dirfile *>(
      file_tag != nullptr ? hash_find_item_tagged(&dc->dirfiles, &key, *file_tag)
                          : hash_find_item(&dc->dirfiles, &key));
  known->entry = df;
  if (df == nullptr) return fact_hooks != nullptr && fact_hooks->held_impossible(dc, file);
  return df->impossible;
}

int file_impossible_p_or_known(const char *filename, struct known_name *known) {
  const char *file;
  struct directory *dir = directory_of(filename, &file);
  return impossible_or_known(dir, file, nullptr, known);
}

void *directory_part(const char *dirpart, size_t len) {
  if (len == 0) return find_directory_len(".", 1);
  if (len == 1) return find_directory_len("/", 1);
  return find_directory_len(dirpart, len - 1);
}

int file_impossible_p_or_known_in(void *dir, const char *file, unsigned long file_tag,
                                  struct known_name *known) {
  return impossible_or_known(static_cast<struct directory *>(dir), file, &file_tag, known);
}

int known_file_exists_p(const char *name, const struct known_name *known) {
  if (ar_name(name)) return ar_member_date(name) != -1;
  struct directory_contents *dc = static_cast<struct directory_contents *>(known->contents);
  if (dc == nullptr || dc->dirfiles.ht_vec == nullptr) return 0;
  if (*known->file == '\0') return 1;
  if (known->entry != nullptr)
    return !(static_cast<const struct dirfile *>(known->entry))->impossible;
  // Not read yet: the directory's stream may still hold it.
  if (dc->dirstream == nullptr) return 0;
  return dir_contents_file_exists_p(dc, known->file);
}

const char *dir_name(const char *dir) { return find_directory(dir)->name; }

void set_dir_fact_hooks(const struct dir_fact_hooks *hooks) { fact_hooks = hooks; }

const void *dir_contents_of(const void *dir) {
  return static_cast<const struct directory *>(dir)->contents;
}

const void *directory_part_if_known(const char *dirpart, size_t len) {
  if (directories.ht_vec == nullptr) return nullptr;
  std::string name = len == 0 ? std::string(".") : len == 1 ? std::string("/")
                                                             : std::string(dirpart, len - 1);
  struct directory key;
  key.name = name.c_str();
  return hash_find_item(&directories, &key);
}

size_t dir_names_known(const void *dir) {
  struct directory_contents *dc = static_cast<const struct directory *>(dir)->contents;
  return dc == nullptr || dc->dirfiles.ht_vec == nullptr ? 0 : dc->dirfiles.ht_fill;
}

void dir_read_all(const void *dir) {
  dir_contents_file_exists_p(static_cast<const struct directory *>(dir)->contents, nullptr);
}

void dir_for_each_name(const void *dir, void (*fn)(const char *name, void *arg), void *arg) {
  struct directory_contents *dc = static_cast<const struct directory *>(dir)->contents;
  if (dc == nullptr || dc->dirfiles.ht_vec == nullptr) return;
  for (void **slot = dc->dirfiles.ht_vec; slot < dc->dirfiles.ht_vec + dc->dirfiles.ht_size;
       ++slot)
    if (!HASH_VACANT(*slot)) fn(static_cast<struct dirfile *>(*slot)->name, arg);
}

const void *dir_fact_table(const void *dir) {
  return fact_contents(const_cast<struct directory *>(static_cast<const struct directory *>(dir)));
}

static void *open_dirstream(const char *directory) {
  struct directory_contents *dc = find_directory(directory)->contents;
  if (dc == nullptr || dc->dirfiles.ht_vec == nullptr) return nullptr;
  dir_contents_file_exists_p(dc, nullptr);
  struct dirstream *ds = static_cast<struct dirstream *>(xmalloc(sizeof(struct dirstream)));
  ds->contents = dc;
  ds->dirfile_slot = dc->dirfiles.ht_vec;
  return ds;
}

static struct dirent *read_dirstream(void *stream) {
  static struct dirent *buf;
  static size_t bufsz;

  struct dirstream *ds = static_cast<struct dirstream *>(stream);
  struct directory_contents *dc = ds->contents;
  void **end = dc->dirfiles.ht_vec + dc->dirfiles.ht_size;
  while (ds->dirfile_slot < end) {
    struct dirfile *df = static_cast<struct dirfile *>(*ds->dirfile_slot++);
    if (HASH_VACANT(df) || df->impossible) continue;
    size_t need = offsetof(struct dirent, d_name) + static_cast<size_t>(df->length) + 1;
    if (need < sizeof(struct dirent)) need = sizeof(struct dirent);
    if (need > bufsz) {
      bufsz = need > bufsz * 2 ? need : bufsz * 2;
      buf = static_cast<struct dirent *>(xrealloc(buf, bufsz));
    }
    memset(buf, 0, offsetof(struct dirent, d_name));
    buf->d_ino = 1;  // some glob implementations skip entries with inode 0
    memcpy(buf->d_name, df->name, static_cast<size_t>(df->length) + 1);
    return buf;
  }
  return nullptr;
}

static void close_dirstream(void *stream) { free(stream); }

static int glob_stat(const char *name, struct stat *st) { return fs_stat(name, st); }

void dir_setup_glob(glob_t *gl) {
  gl->gl_opendir = open_dirstream;
  gl->gl_readdir = static_cast<struct dirent *(*) (void *)>(read_dirstream);
  gl->gl_closedir = close_dirstream;
  gl->gl_stat = glob_stat;
}

void dir_list_ahead_for_glob(const char *pattern, glob_t *gl) {
  // Only plain `*` and `?` wildcards: then glob splits the pattern at its last '/' and
  // globs the part before it for directories, which is what is done here first.
  const char *slash = strrchr(pattern, '/');
  if (slash == nullptr || slash == pattern || slash[1] == '\0' ||
      strpbrk(pattern, "[\\") != nullptr)
    return;
  std::string dirpart(pattern, static_cast<size_t>(slash - pattern));
  if (strpbrk(dirpart.c_str(), "*?") == nullptr) return;

  glob_t dirs;
  memset(&dirs, 0, sizeof dirs);
  dirs.gl_opendir = gl->gl_opendir;
  dirs.gl_readdir = gl->gl_readdir;
  dirs.gl_closedir = gl->gl_closedir;
  dirs.gl_stat = gl->gl_stat;
  dirs.gl_lstat = gl->gl_lstat;
  if (glob(dirpart.c_str(), GLOB_ALTDIRFUNC | GLOB_NOSORT | GLOB_ONLYDIR, nullptr, &dirs) != 0) {
    globfree(&dirs);
    return;
  }
  std::vector<const char *> unknown;
  for (size_t i = 0; i < dirs.gl_pathc; ++i) {
    struct directory key;
    key.name = dirs.gl_pathv[i];
    if (hash_find_item(&directories, &key) == nullptr) unknown.push_back(dirs.gl_pathv[i]);
  }
  fs_list_ahead(unknown.data(), unknown.size());
  globfree(&dirs);
}

// "N files, M impossibilities", with the words "No" and "no" for zero counts.
static void print_counts(unsigned int nfiles, unsigned int impossible) {
  if (nfiles == 0)
    fputs(_("No"), stdout);
  else
    printf("%u", nfiles);
  fputs(_(" files, "), stdout);
  if (impossible == 0)
    fputs(_("no"), stdout);
  else
    printf("%u", impossible);
  fputs(_(" impossibilities"), stdout);
}

void print_dir_data_base(void) {
  if (fact_hooks != nullptr) fact_hooks->before_listing();
  puts(_("\n# Directories\n"));

  unsigned int nfiles = 0, impossible = 0;
  for (void **slot = directories.ht_vec; slot < directories.ht_vec + directories.ht_size; ++slot) {
    if (HASH_VACANT(*slot)) continue;
    struct directory *dir = static_cast<struct directory *>(*slot);
    struct directory_contents *dc = dir->contents;
    if (dc == nullptr) {
      printf(_("# %s: could not be stat'd.\n"), dir->name);
      continue;
    }
    if (dc->dirfiles.ht_vec == nullptr) {
      printf(_("# %s (device %ld, inode %ld): could not be opened.\n"), dir->name,
             static_cast<long>(dc->dev), static_cast<long>(dc->ino & 0xffffffffUL));
      continue;
    }
    unsigned int f = 0, im = 0;
    for (void **fs = dc->dirfiles.ht_vec; fs < dc->dirfiles.ht_vec + dc->dirfiles.ht_size; ++fs) {
      if (HASH_VACANT(*fs)) continue;
      if ((static_cast<struct dirfile *>(*fs))->impossible)
        ++im;
      else
        ++f;
    }
    printf(_("# %s (device %ld, inode %ld): "), dir->name, static_cast<long>(dc->dev),
           static_cast<long>(dc->ino & 0xffffffffUL));
    print_counts(f, im);
    fputs(dc->dirstream == nullptr ? ".\n" : _(" so far.\n"), stdout);
    nfiles += f;
    impossible += im;
  }

  fputs("\n# ", stdout);
  print_counts(nfiles, impossible);
  printf(_(" in %lu directories.\n"), directories.ht_fill);
}
