// An in-memory file system for unit tests, put in place of the real one through the
// core/fs.h seam: regular files with a modification time, and the directories their
// paths imply. Header-only: only the unit-test binary includes it.
#pragma once

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/fs.h"

namespace testsupport {

// Files by path (relative to "." or absolute) with their modification seconds. Every
// directory above a file exists ("." included); nothing else does. The directory cache
// keeps what it has read for the whole run, so each test should use directories of its own.
class fake_fs {
 public:
  fake_fs() : saved_(fs_replace(&ops_)) { instance() = this; }
  ~fake_fs() {
    fs_replace(saved_);
    instance() = nullptr;
  }
  fake_fs(const fake_fs &) = delete;
  fake_fs &operator=(const fake_fs &) = delete;

  std::map<std::string, long> files;         // path -> modification seconds
  std::map<std::string, int> stat_calls;     // stat and lstat calls by path
  std::map<std::string, int> opendir_calls;  // directory listings opened by path

 private:
  struct listing {
    std::vector<std::string> names;
    size_t next = 0;
  };

  static fake_fs *&instance() {
    static fake_fs *current = nullptr;
    return current;
  }

  // "a/b/c" -> "a/b"; "c" -> "."; "/c" -> "/".
  static std::string parent_of(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
  }
  static std::string base_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
  }
  bool is_dir(const std::string &path) const {
    for (const auto &f : files)
      for (std::string d = parent_of(f.first);; d = parent_of(d)) {
        if (d == path) return true;
        if (d == "." || d == "/") break;
      }
    return path == ".";
  }
  // A stable inode number per path, so that the directory cache tells directories apart.
  static ino_t inode_of(const std::string &path) { return std::hash<std::string>{}(path) | 1; }

  static int do_stat(const char *path, struct stat *st) {
    fake_fs *fs = instance();
    ++fs->stat_calls[path];
    memset(st, 0, sizeof *st);
    st->st_dev = 1;
    st->st_ino = inode_of(path);
    auto it = fs->files.find(path);
    if (it != fs->files.end()) {
      st->st_mode = S_IFREG | 0644;
      st->st_mtim.tv_sec = it->second;
      return 0;
    }
    if (fs->is_dir(path)) {
      st->st_mode = S_IFDIR | 0755;
      return 0;
    }
    errno = ENOENT;
    return -1;
  }
  static int do_fstat(int, struct stat *) {
    errno = EBADF;
    return -1;
  }
  static ssize_t do_readlink(const char *, char *, size_t) {
    errno = EINVAL;  // no symbolic links here
    return -1;
  }
  static struct fs_dir *do_opendir(const char *path) {
    fake_fs *fs = instance();
    ++fs->opendir_calls[path];
    if (!fs->is_dir(path)) {
      errno = ENOENT;
      return nullptr;
    }
    std::set<std::string> names;
    for (const auto &f : fs->files)
      for (std::string p = f.first; p != "." && p != "/"; p = parent_of(p))
        if (parent_of(p) == path) names.insert(base_of(p));
    // The directory cache may keep a listing open past the test: listings live on.
    static auto *all = new std::vector<listing *>;
    listing *l = new listing;
    all->push_back(l);
    l->names.assign(names.begin(), names.end());
    return reinterpret_cast<struct fs_dir *>(l);
  }
  static const char *do_readdir(struct fs_dir *dir) {
    listing *l = reinterpret_cast<listing *>(dir);
    errno = 0;
    return l->next < l->names.size() ? l->names[l->next++].c_str() : nullptr;
  }
  static void do_closedir(struct fs_dir *) {}
  static int do_clock(struct timespec *now, int *resolution) {
    now->tv_sec = 1000000;
    now->tv_nsec = 0;
    *resolution = 1;
    return 0;
  }

  const struct fs_ops ops_ = {do_stat,    do_stat,    do_fstat,    do_readlink,
                              do_opendir, do_readdir, do_closedir, do_clock};
  const struct fs_ops *saved_;
};

}  // namespace testsupport
