// Search paths for prerequisites: entries made by vpath directives, the general path from
// VPATH and the GPATH list; searching them and listing them under -p.
#include "search/vpath.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/fs.h"
#include "core/misc.h"
#include "core/scoped.h"
#include "core/strcache.h"
#include "driver/switches.h"
#include "functions/function.h"
#include "reader/nameseq.h"
#include "search/dir.h"
#include "variables/expand.h"

namespace {

// Keeps directory search lists and answers where a prerequisite can be found. Each directive
// pushes an entry on the front of one shared list, so build_vpath_lists has to run after them to
// turn the list into the order given; it also makes the separate VPATH and GPATH entries through
// the same constructor. A search walks the matching entries, then the VPATH one, asking the file
// database before the directory cache and the disk. A change counter lets the flattened directory
// list be reused until a list changes.
struct vpath {
  struct vpath *next;
  const char *pattern;
  // Points into the storage of `pattern`, so the two must be set together.
  const char *percent;  // the pattern's %, or null
  unsigned int patlen;
  const char **searchpath;  // null-terminated; owned
  // Length of the longest directory, which lets gpath_search reject longer names without
  // comparing.
  unsigned int maxlen;
};

}  // namespace

static struct vpath *vpaths;
static unsigned long changes;  // of the lists, for vpath_changes
static struct vpath *general_vpath;
static struct vpath *gpaths;

static bool is_separator(char c) { return c == ':' || c == ' ' || c == '\t'; }

static void free_vpath(struct vpath *v) {
  free(v->searchpath);
  free(v);
}

// Removes the entries with `pattern` (whose % is at `percent`), or every entry without one.
static void remove_vpaths(const char *pattern, const char *percent) {
  struct vpath *lastpath = nullptr;
  struct vpath *path = vpaths;
  while (path != nullptr) {
    struct vpath *next = path->next;
    bool remove = pattern == nullptr;
    if (!remove) {
      // Equal text is not enough: the % must be at the same offset, or absent in both. Offsets are
      // compared because the pointers belong to different strings.
      bool same_percent = (percent == nullptr && path->percent == nullptr) ||
                          (percent != nullptr && path->percent != nullptr &&
                           percent - pattern == path->percent - path->pattern);
      remove = same_percent && strcmp(pattern, path->pattern) == 0;
    }
    if (remove) {
      if (lastpath == nullptr)
        vpaths = next;
      else
        lastpath->next = next;
      free_vpath(path);
    } else {
      lastpath = path;
    }
    path = next;
  }
}

// A null dirpath removes entries instead of adding one, and with a null pattern as well it empties
// the list. The counter moves even when nothing ends up changed.
void construct_vpath_list(char *pattern, char *dirpath) {
  ++changes;
  const char *percent = pattern != nullptr ? find_percent(pattern) : nullptr;

  if (dirpath == nullptr) {
    remove_vpaths(pattern, percent);
    return;
  }

  while (is_separator(*dirpath)) ++dirpath;

  // Starts at 2 for one directory and the closing null. The loop adds one per colon and per blank
  // that follows another character: "a:b c" gives 4, for a, b, c and null. Runs of separators only
  // make the count too high, never too low.
  unsigned int maxelem = 2;
  for (const char *p = dirpath; *p != '\0'; ++p)
    if (*p == ':' || p[1] == ' ' || p[1] == '\t') ++maxelem;

  const char **vpath = static_cast<const char **>(xmalloc(maxelem * sizeof(const char *)));
  unsigned int elem = 0;
  unsigned int maxvpath = 0;

  const char *p = dirpath;
  while (*p != '\0') {
    const char *v = p;
    while (*p != '\0' && !is_separator(*p)) ++p;
    size_t len = static_cast<size_t>(p - v);
    // One trailing slash is dropped, but "/" alone stays. Doing this before the test for "." means
    // "./" is skipped too.
    if (len > 1 && v[len - 1] == '/') --len;
    if (len > 0 && !(len == 1 && *v == '.')) {
      std::string dir(v, len);
      vpath[elem++] = dir_name(strcache_add(dir.c_str()));
      if (len > maxvpath) maxvpath = static_cast<unsigned int>(len);
    }
    while (is_separator(*p)) ++p;
  }

  // With every directory skipped, as for ".", no entry is made; other code relies on an entry
  // having at least one directory.
  if (elem == 0) {
    free(vpath);
    return;
  }
  if (elem + 1 < maxelem)
    vpath = static_cast<const char **>(xrealloc(vpath, (elem + 1) * sizeof(const char *)));
  vpath[elem] = nullptr;

  struct vpath *path = static_cast<struct vpath *>(xmalloc(sizeof(struct vpath)));
  path->searchpath = vpath;
  path->maxlen = maxvpath;
  path->next = vpaths;
  vpaths = path;
  path->pattern = strcache_add(pattern != nullptr ? pattern : "%");
  path->patlen = static_cast<unsigned int>(strlen(path->pattern));
  // The % is carried over as an offset into the interned copy, since the caller's pattern may be a
  // short-lived local array.
  path->percent = percent != nullptr ? path->pattern + (percent - pattern) : nullptr;
}

// Builds the single "%" entry from the stripped value of a variable, or null.
static struct vpath *build_general_entry(const char *reference) {
  char *p;
  {
    scoped_set<int> quiet(warn_undefined_variables_flag, 0);
    p = variable_expand(reference);
  }
  if (*p == '\0') return nullptr;

  // The constructor can only push onto `vpaths`, so the list is set aside and emptied first.
  // Afterwards the head is the new entry, or null if every directory was skipped.
  struct vpath *save_vpaths = vpaths;
  vpaths = nullptr;
  char pattern[] = "%";
  char *dirs = xstrdup(p);
  construct_vpath_list(pattern, dirs);
  free(dirs);
  struct vpath *entry = vpaths;
  vpaths = save_vpaths;
  return entry;
}

// Directives A then B are stored as B, A; relinking the nodes gives A, B. A second call would
// reverse them again.
void build_vpath_lists(void) {
  ++changes;
  struct vpath *reversed = nullptr;
  while (vpaths != nullptr) {
    struct vpath *next = vpaths->next;
    vpaths->next = reversed;
    reversed = vpaths;
    vpaths = next;
  }
  vpaths = reversed;

  general_vpath = build_general_entry("$(strip $(VPATH))");
  gpaths = build_general_entry("$(strip $(GPATH))");
}

// Searches the directories of one entry for `file`.
static const char *selective_vpath_search(struct vpath *path, const char *file,
                                          file_timestamp *mtime_ptr, unsigned int *path_index) {
  struct file *f = lookup_file(file);
  // When the plain name is a target, a database entry for the name in a search directory counts
  // only if it is a target too; otherwise the disk decides.
  bool exists_as_target = f != nullptr && f->is_target;

  const char *slash = strrchr(file, '/');
  std::string dirpart =
      slash != nullptr ? std::string(file, static_cast<size_t>(slash - file)) : std::string();
  const char *filepart = slash != nullptr ? slash + 1 : file;

  std::string name;
  for (unsigned int i = 0; path->searchpath[i] != nullptr; ++i) {
    name.assign(path->searchpath[i]);
    if (slash != nullptr) name.append("/").append(dirpart);
    // Length without the joining slash: "src" and "sub/a.c" give "src/sub", 7, which is cut out
    // again below for the cache lookup.
    size_t dirlen = name.size();
    if (name.empty() || name.back() != '/') name.append("/");
    name.append(filepart);

    bool exists = false;
    file_timestamp mtime = MTIME_UNKNOWN;
    f = lookup_file(name.c_str());
    if (f != nullptr) exists = !exists_as_target || f->is_target;
    if (exists) {
      if (f->last_mtime == MTIME_OLD || f->last_mtime == MTIME_NEW) mtime = f->last_mtime;
    } else {
      std::string dir = name.substr(0, dirlen);
      // The cache is asked first, so stat runs only for names it reports. If stat fails, the
      // search moves on to the next directory.
      if (dir_file_exists_p(dir.c_str(), filepart)) {
        struct stat st;
        if (fs_stat(name.c_str(), &st) == 0) {
          exists = true;
          mtime = file_timestamp_cons(name.c_str(), st.st_mtim.tv_sec,
                                      static_cast<int>(st.st_mtim.tv_nsec));
        }
      }
    }

    if (exists) {
      if (mtime_ptr != nullptr) *mtime_ptr = mtime;
      if (path_index != nullptr) *path_index = i;
      return strcache_add(name.c_str());
    }
  }
  return nullptr;
}

const char *vpath_search(const char *file, file_timestamp *mtime_ptr, unsigned int *vpath_index,
                         unsigned int *path_index) {
  if (*file == '/' || (vpaths == nullptr && general_vpath == nullptr)) return nullptr;
  // Set before searching, so a failed search still changes both indexes, while the time stamp is
  // written only on success.
  if (vpath_index != nullptr) *vpath_index = 0;
  if (path_index != nullptr) *path_index = 0;

  for (struct vpath *v = vpaths; v != nullptr; v = v->next) {
    if (pattern_matches(v->pattern, v->percent, file)) {
      const char *p = selective_vpath_search(v, file, mtime_ptr, path_index);
      if (p != nullptr) return p;
    }
    // Entries whose pattern did not match are counted as well.
    if (vpath_index != nullptr) ++*vpath_index;
  }

  if (general_vpath != nullptr) {
    const char *p = selective_vpath_search(general_vpath, file, mtime_ptr, path_index);
    if (p != nullptr) return p;
  }
  return nullptr;
}

unsigned long vpath_changes(void) { return changes; }

const char *const *vpath_all_dirs(void) {
  static std::vector<const char *> dirs;
  // Differs from the counter's starting value of 0, so the first call builds the list.
  static unsigned long built_for = ~0UL;
  if (built_for != changes) {
    dirs.clear();
    auto add = [](const struct vpath *v) {
      for (; v != nullptr; v = v->next)
        for (const char **d = v->searchpath; *d != nullptr; ++d)
          if (std::find_if(dirs.begin(), dirs.end(),
                           [&](const char *o) { return strcmp(o, *d) == 0; }) == dirs.end())
            dirs.push_back(*d);
    };
    add(vpaths);
    add(general_vpath);
    // The null is added last and only to a non-empty list; the duplicate check above would
    // otherwise pass it to strcmp.
    if (!dirs.empty()) dirs.push_back(nullptr);
    built_for = changes;
  }
  return dirs.empty() ? nullptr : dirs.data();
}

// `file` need not end at `len`. Comparing the stored length first keeps "src" from matching a
// directory "src2".
int gpath_search(const char *file, unsigned int len) {
  if (gpaths == nullptr || len > gpaths->maxlen) return 0;
  for (const char **gp = gpaths->searchpath; *gp != nullptr; ++gp)
    if (strlen(*gp) == len && strncmp(*gp, file, len) == 0) return 1;
  return 0;
}

// Prints the directories of an entry separated by colons, ending the line.
static void print_searchpath(const struct vpath *v) {
  // The newline comes with the last directory, so an empty entry would print none.
  for (unsigned int i = 0; v->searchpath[i] != nullptr; ++i)
    printf("%s%c", v->searchpath[i], v->searchpath[i + 1] == nullptr ? '\n' : ':');
}

void print_vpath_data_base(void) {
  puts(_("\n# VPATH Search Paths\n"));

  unsigned int nvpaths = 0;
  for (struct vpath *v = vpaths; v != nullptr; v = v->next) {
    ++nvpaths;
    printf("vpath %s ", v->pattern);
    print_searchpath(v);
  }

  if (vpaths == nullptr)
    puts(_("# No `vpath' search paths."));
  else
    printf(_("\n# %u `vpath' search paths.\n"), nvpaths);

  if (general_vpath == nullptr) {
    puts(_("\n# No general (`VPATH' variable) search path."));
  } else {
    fputs(_("\n# General (`VPATH' variable) search path:\n# "), stdout);
    print_searchpath(general_vpath);
  }
}
