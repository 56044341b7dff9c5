// Modification times: reading and caching a file's time stamp (with directory and
// library search and archive members), the future-time warning, and -L.
#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "archive/ar.h"
#include "core/fs.h"
#include "core/strcache.h"
#include "driver/switches.h"
#include "files/file.h"
#include "reader/nameseq.h"
#include "remake/remake.h"
#include "search/vpath.h"
#include "variables/expand.h"

int clock_skew_detected = 0;

int (*remake_stat)(const char *path, struct stat *st) = fs_stat;

// Latest known current time plus the clock's resolution minus one nanosecond.
static file_timestamp adjusted_now = 0;

static struct file *followed(struct file *f) { return followed_file(f); }

// Time stamp of an archive member, taken from its archive (found by search too).
static file_timestamp member_mtime(struct file **filep, int search, bool *done) {
  struct file *file = *filep;
  char *arname, *memname;
  ar_parse_name(file->name, &arname, &memname);

  struct file *arfile = lookup_file(arname);
  if (arfile == nullptr) arfile = enter_file(strcache_add(arname));
  file_timestamp armtime = f_mtime(arfile, search);
  arfile = followed(arfile);

  if (search && strcmp(arfile->hname, arname) != 0) {
    // The archive was found elsewhere: the member lives in that archive.
    std::string found = std::string(arfile->hname) + "(" + memname + ")";
    const char *name = strcache_add(found.c_str());
    if (arfile->name == arfile->hname)
      rename_file(file, name);
    else
      rehash_file(file, name);
    file = followed(file);
  }
  free(arname);  // memname points into the same block

  file->low_resolution_time = 1;
  *filep = file;
  if (armtime == MTIME_NONEXISTENT) {
    *done = true;
    return MTIME_NONEXISTENT;
  }
  long member_date = ar_member_date(file->hname);
  return member_date == -1 ? MTIME_NONEXISTENT : file_timestamp_cons(file->hname, member_date, 0);
}

// Length of the directory part of a found path for the GPATH test.
static unsigned int found_dir_length(const char *found, const char *name) {
  size_t flen = strlen(found), nlen = strlen(name);
  if (flen > nlen && found[flen - nlen - 1] == '/' && strcmp(found + flen - nlen, name) == 0)
    return static_cast<unsigned int>(flen - nlen - 1);
  // A library found under another name: its true directory part.
  const char *slash = strrchr(found, '/');
  return slash ? static_cast<unsigned int>(slash - found) : 0;
}

// Time stamp of an ordinary file, searching the search paths when it is missing.
static file_timestamp plain_mtime(struct file **filep, int search, bool *done) {
  struct file *file = *filep;
  file_timestamp mtime = name_mtime(file->name);
  if (mtime != MTIME_NONEXISTENT || !search || file->ignore_vpath) return mtime;

  file_timestamp learned = MTIME_UNKNOWN;
  const char *found = vpath_search(file->name, &learned, nullptr, nullptr);
  if (found == nullptr && file->name[0] == '-' && file->name[1] == 'l')
    found = library_search(file->name, &learned);
  if (found == nullptr) return mtime;

  if (learned != MTIME_UNKNOWN) file->last_mtime = learned;
  if (gpath_search(found, found_dir_length(found, file->name))) {
    rename_file(file, found);
    file = followed(file);
    *filep = file;
    *done = true;
    return file_mtime(file);
  }
  rehash_file(file, found);
  file = followed(file);
  *filep = file;
  if (learned == MTIME_OLD || learned == MTIME_NEW) return learned;
  return name_mtime(found);
}

// Text for how far in the future a time stamp lies, in seconds.
static void format_future(char *buf, size_t size, double from_now) {
  if (from_now >= 99 && from_now <= 4294967295.0)
    snprintf(buf, size, "%lu", static_cast<unsigned long>(from_now));
  else
    snprintf(buf, size, "%.2g", from_now);
}

// Warns once per run about a time stamp later than the current time.
static void check_future(const struct file *file, file_timestamp mtime) {
  if (clock_skew_detected || mtime == MTIME_NONEXISTENT || mtime == MTIME_NEW || file->updated)
    return;
  if (adjusted_now >= mtime) return;
  int resolution;
  file_timestamp now = file_timestamp_now(&resolution);
  adjusted_now = now + static_cast<file_timestamp>(resolution - 1);
  if (adjusted_now >= mtime) return;

  double from_now = static_cast<double>(FILE_TIMESTAMP_S(mtime) - FILE_TIMESTAMP_S(now)) +
                    static_cast<double>(FILE_TIMESTAMP_NS(mtime) - FILE_TIMESTAMP_NS(now)) / 1e9;
  char buf[64];
  format_future(buf, sizeof buf, from_now);
  error(NILF, _("Warning: File `%s' has modification time %s s in the future"), file->name, buf);
  clock_skew_detected = 1;
}

file_timestamp f_mtime(struct file *file, int search) {
  bool done = false;
  file_timestamp mtime =
      ar_name(file->name) ? member_mtime(&file, search, &done) : plain_mtime(&file, search, &done);
  if (done) return mtime;

  check_future(file, mtime);

  for (struct file *f = file->double_colon ? file->double_colon : file; f != nullptr; f = f->prev) {
    // An existing file found before anything was built for it is no byproduct.
    if (mtime != MTIME_NONEXISTENT && f->command_state == cs_not_started && !f->tried_implicit &&
        f->intermediate)
      f->intermediate = 0;
    f->last_mtime = mtime;
  }
  return mtime;
}

// Under -L: the latest of the link times along the chain of symbolic links.
static file_timestamp symlink_mtime(const char *name, file_timestamp mtime) {
  char path[1024];
  char link[1024];
  if (strlen(name) >= sizeof path) return mtime;
  strcpy(path, name);

  for (;;) {
    struct stat st;
    if (fs_lstat(path, &st) < 0) {
      if (errno != ENOENT && errno != ENOTDIR) perror_with_name("lstat: ", path);
      break;
    }
    if (!S_ISLNK(st.st_mode)) break;
    file_timestamp ltime =
        file_timestamp_cons(path, st.st_mtim.tv_sec, static_cast<int>(st.st_mtim.tv_nsec));
    if (ltime > mtime) mtime = ltime;

    ssize_t len = fs_readlink(path, link, sizeof link);
    if (len < 0) {
      perror_with_name("readlink: ", path);
      break;
    }
    // A link text that fills the buffer cannot be terminated: end the walk.
    if (static_cast<size_t>(len) >= sizeof link) break;
    link[len] = '\0';

    char *slash = strrchr(path, '/');
    if (link[0] == '/' || slash == nullptr) {
      strcpy(path, link);
    } else {
      size_t dirlen = static_cast<size_t>(slash + 1 - path);
      if (dirlen + static_cast<size_t>(len) + 2 > sizeof path) break;
      strcpy(slash + 1, link);
    }
  }
  return mtime;
}

file_timestamp name_mtime(const char *name) {
  struct stat st;
  int status = remake_stat(name, &st);
  file_timestamp mtime;
  if (status == 0) {
    mtime = file_timestamp_cons(name, st.st_mtim.tv_sec, static_cast<int>(st.st_mtim.tv_nsec));
  } else if (errno == ENOENT || errno == ENOTDIR) {
    mtime = MTIME_NONEXISTENT;
  } else {
    perror_with_name("stat: ", name);
    return MTIME_NONEXISTENT;
  }
  if (check_symlink_flag) mtime = symlink_mtime(name, mtime);
  return mtime;
}

const char *library_search(const char *lib, file_timestamp *mtime_ptr) {
  static const char *const dirs[] = {"/lib", "/usr/lib", "/usr/local/lib"};
  const unsigned int ndirs = sizeof dirs / sizeof dirs[0];
  const char *libname = lib + 2;

  char *patterns = xstrdup(variable_expand("$(.LIBPATTERNS)"));
  const char *best = nullptr;
  // Rank of the best match: search-path entry and directory; the standard
  // directories come after every search-path entry.
  unsigned int best_vpath = 0, best_path = 0;

  const char *p = patterns;
  unsigned int len;
  char *word;
  while ((word = find_next_token(&p, &len)) != nullptr) {
    std::string pattern(word, len);
    char *percent = find_percent(pattern.data());
    if (percent == nullptr) {
      error(NILF, _(".LIBPATTERNS element `%s' is not a pattern"), pattern.c_str());
      continue;
    }
    size_t at = static_cast<size_t>(percent - pattern.data());
    std::string before(pattern.c_str(), at);
    std::string libfile = before + libname + (pattern.c_str() + at + 1);

    // A match in the current directory beats everything.
    file_timestamp mtime = name_mtime(libfile.c_str());
    if (mtime != MTIME_NONEXISTENT) {
      if (mtime_ptr != nullptr) *mtime_ptr = mtime;
      free(patterns);
      return strcache_add(libfile.c_str());
    }

    unsigned int vpath_index, path_index;
    file_timestamp found_mtime = MTIME_UNKNOWN;
    const char *found = vpath_search(libfile.c_str(), &found_mtime, &vpath_index, &path_index);
    if (found != nullptr && (best == nullptr || vpath_index < best_vpath ||
                             (vpath_index == best_vpath && path_index < best_path))) {
      best = found;
      best_vpath = vpath_index;
      best_path = path_index;
      if (mtime_ptr != nullptr) *mtime_ptr = found_mtime;
    }

    for (unsigned int i = 0; i < ndirs; ++i) {
      std::string candidate = std::string(dirs[i]) + "/" + libfile;
      mtime = name_mtime(candidate.c_str());
      if (mtime == MTIME_NONEXISTENT) continue;
      if (best == nullptr || UINT_MAX < best_vpath || (UINT_MAX == best_vpath && i < best_path)) {
        best = strcache_add(candidate.c_str());
        best_vpath = UINT_MAX;
        best_path = i;
        if (mtime_ptr != nullptr) *mtime_ptr = mtime;
      }
    }
  }
  free(patterns);
  return best;
}

void prefetch_statuses(struct dep *goals) {
  std::vector<const char *> names;
  std::vector<struct file *> todo;
  for (struct dep *g = goals; g != nullptr; g = g->next)
    if (g->file != nullptr) todo.push_back(g->file);
  while (!todo.empty()) {
    struct file *f = todo.back();
    todo.pop_back();
    f = followed_file(f);
    if (f->stat_ahead) continue;
    f->stat_ahead = 1;
    if (!f->phony && f->last_mtime == MTIME_UNKNOWN && !ar_name(f->name)) names.push_back(f->name);
    for (struct file *e = f->double_colon ? f->double_colon : f; e != nullptr; e = e->prev)
      for (struct dep *d = e->deps; d != nullptr; d = d->next)
        if (!d->need_2nd_expansion && d->file != nullptr && !d->file->stat_ahead)
          todo.push_back(d->file);
  }
  fs_keep_statuses(names.data(), names.size());
}
