// The file-system seam: the real implementation and the retry on EINTR around every call.
#include "core/fs.h"

#include <dirent.h>
#include <errno.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

struct fs_dir *system_opendir(const char *path) {
  return reinterpret_cast<struct fs_dir *>(opendir(path));
}

const char *system_readdir(struct fs_dir *dir) {
  errno = 0;
  struct dirent *d = readdir(reinterpret_cast<DIR *>(dir));
  return d != nullptr ? d->d_name : nullptr;
}

void system_closedir(struct fs_dir *dir) { closedir(reinterpret_cast<DIR *>(dir)); }

int system_clock(struct timespec *now, int *resolution) {
  if (clock_gettime(CLOCK_REALTIME, now) == 0) {
    *resolution = 1;
    return 0;
  }
  struct timeval tv;
  if (gettimeofday(&tv, nullptr) == 0) {
    now->tv_sec = tv.tv_sec;
    now->tv_nsec = tv.tv_usec * 1000;
    *resolution = 1000;
    return 0;
  }
  now->tv_sec = time(nullptr);
  now->tv_nsec = 0;
  *resolution = 1000000000;
  return now->tv_sec == static_cast<time_t>(-1) ? -1 : 0;
}

const struct fs_ops *current = &system_fs;

// Calls `call` until it ends otherwise than interrupted by a signal.
template <typename Call>
auto retried(Call call) {
  for (;;) {
    auto r = call();
    if (!(r == -1 && errno == EINTR)) return r;
  }
}

}  // namespace

const struct fs_ops system_fs = {stat,           lstat,          fstat,           readlink,
                                 system_opendir, system_readdir, system_closedir, system_clock};

const struct fs_ops *fs_replace(const struct fs_ops *ops) {
  const struct fs_ops *old = current;
  current = ops;
  return old;
}

int fs_stat(const char *path, struct stat *st) {
  return retried([&] { return current->stat(path, st); });
}

int fs_lstat(const char *path, struct stat *st) {
  return retried([&] { return current->lstat(path, st); });
}

int fs_fstat(int fd, struct stat *st) {
  return retried([&] { return current->fstat(fd, st); });
}

ssize_t fs_readlink(const char *path, char *buf, size_t size) {
  return retried([&] { return current->readlink(path, buf, size); });
}

struct fs_dir *fs_opendir(const char *path) {
  for (;;) {
    struct fs_dir *dir = current->opendir(path);
    if (dir != nullptr || errno != EINTR) return dir;
  }
}

const char *fs_readdir(struct fs_dir *dir) {
  for (;;) {
    const char *name = current->readdir(dir);
    if (name != nullptr || errno != EINTR) return name;
  }
}

void fs_closedir(struct fs_dir *dir) { current->closedir(dir); }

int fs_clock(struct timespec *now, int *resolution) { return current->clock(now, resolution); }
