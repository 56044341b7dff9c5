// The file system and the clock as the program sees them: the status of paths and open
// files, symbolic links, directory listings and the current time. Each call retries while
// a signal interrupts it. Tests put an in-memory file system in place with fs_replace.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

// An open directory listing; what it is belongs to the fs_ops that opened it.
struct fs_dir;

// One implementation of the file system. Each call behaves as the system call it is
// named after (-1 or null with errno set on failure); none needs to retry on EINTR.
struct fs_ops {
  int (*stat)(const char *path, struct stat *st);
  int (*lstat)(const char *path, struct stat *st);
  int (*fstat)(int fd, struct stat *st);
  ssize_t (*readlink)(const char *path, char *buf, size_t size);
  struct fs_dir *(*opendir)(const char *path);
  // The next entry's name (valid until the next call), or null at the end (errno 0) or on
  // an error (errno set).
  const char *(*readdir)(struct fs_dir *dir);
  void (*closedir)(struct fs_dir *dir);
  // The current time and its resolution in nanoseconds; -1 when it cannot be read.
  int (*clock)(struct timespec *now, int *resolution);
};

// The real file system.
extern const struct fs_ops system_fs;
// Makes `ops` the file system from now on; returns the one in use before.
const struct fs_ops *fs_replace(const struct fs_ops *ops);

int fs_stat(const char *path, struct stat *st);
int fs_lstat(const char *path, struct stat *st);
int fs_fstat(int fd, struct stat *st);
ssize_t fs_readlink(const char *path, char *buf, size_t size);
struct fs_dir *fs_opendir(const char *path);
const char *fs_readdir(struct fs_dir *dir);
void fs_closedir(struct fs_dir *dir);
int fs_clock(struct timespec *now, int *resolution);

// Keeps `st`, the status of the file open as `path` (an interned string, compared by
// address), read from its descriptor: the next fs_stat of that path answers from it
// without a system call. Only a regular file's status is kept, and the answer gives
// its st_mode and st_mtim (the other fields are 0): all the program reads of a file.
void fs_keep_status(const char *path, const struct stat *st);
// Starts taking the status of each of the n `paths` (interned) on worker threads, and
// keeps those of regular files as fs_keep_status does; the program goes on meanwhile. An
// fs_stat of such a path answers from its status once it is taken, waits while a worker
// is taking it, or, when no worker has come to it yet, takes it itself. Drops the statuses
// kept before. Does nothing for a few paths, on one processor, or when the file system is
// replaced.
void fs_keep_statuses(const char *const *paths, size_t n);
// Waits until the workers of fs_keep_statuses have taken every status they are to take.
void fs_settle_statuses(void);
// Drops every kept status. Called whenever this process may have changed a file since
// the statuses were taken: a child started, a file touched, written or removed.
void fs_forget_statuses(void);
// Reads the listings of the n directories `paths` at once, on several threads: the next
// fs_opendir of each of those texts lists it from memory, with no system call, as long as
// no change (fs_forget_statuses) comes first. Does nothing for a few paths, on one
// processor, or when the file system is replaced. Listings read ahead and not opened are
// dropped by fs_forget_listings and at any change.
void fs_list_ahead(const char *const *paths, size_t n);
void fs_forget_listings(void);
// How many times fs_forget_statuses was called: what was read of the files before a
// change of this count may no longer hold.
unsigned long fs_change_count(void);
