// The file-system seam: the real implementation and the retry on EINTR around every call.
#include "core/fs.h"

#include <dirent.h>
#include <errno.h>
#include <sched.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "core/workers.h"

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

// A status kept by fs_keep_status or fs_keep_statuses, of a regular file: what the
// program reads of a file's status, its type and its modification time.
struct kept_status {
  const char *path;
  int64_t mtime_sec;
  int32_t mtime_nsec;  // -1 once an fs_stat has answered from it
  uint32_t mode;
};
std::vector<kept_status> kept;  // by address of the path once sorted
size_t kept_sorted = 0;         // kept[0, kept_sorted) is sorted, one entry per path
size_t kept_left = 0;           // entries not yet taken

// Sorts the entries kept since the last look-up in with the others; of two for one
// path the later one stays.
void sort_kept(void) {
  auto by_path = [](const kept_status &a, const kept_status &b) {
    return std::less<const char *>()(a.path, b.path);
  };
  // Names interned one after another mostly lie in increasing order already.
  if (!std::is_sorted(kept.begin(), kept.end(), by_path))
    std::stable_sort(kept.begin(), kept.end(), by_path);
  size_t out = 0;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (out > 0 && kept[out - 1].path == kept[i].path)
      --out;  // the later entry replaces the earlier one
    kept[out++] = kept[i];
  }
  kept.resize(out);
  kept_sorted = out;
  kept_left = 0;
  for (const kept_status &k : kept) kept_left += k.mtime_nsec >= 0;
}

unsigned long changes = 0;  // calls of fs_forget_statuses

// Text in pages of its own, given back to the system when it is freed: what the workers
// read is held only until it is listed, and must not stay in their allocators' keeping
// for the rest of the run.
struct page_text {
  char *data = nullptr;
  size_t size = 0;
  size_t room = 0;

  page_text() = default;
  page_text(const page_text &) = delete;
  page_text &operator=(const page_text &) = delete;
  page_text(page_text &&o) noexcept : data(o.data), size(o.size), room(o.room) {
    o.data = nullptr;
    o.size = o.room = 0;
  }
  page_text &operator=(page_text &&o) noexcept {
    std::swap(data, o.data);
    std::swap(size, o.size);
    std::swap(room, o.room);
    return *this;
  }
  ~page_text() {
    if (data != nullptr) munmap(data, room);
  }
  // Appends n bytes; false when no memory could be had.
  bool append(const char *text, size_t n) {
    if (size + n > room) {
      size_t want = std::max<size_t>(room * 2, 64 * 1024);
      while (want < size + n) want *= 2;
      void *p = data == nullptr
                    ? mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                    : mremap(data, room, want, MREMAP_MAYMOVE);
      if (p == MAP_FAILED) return false;
      data = static_cast<char *>(p);
      room = want;
    }
    memcpy(data + size, text, n);
    size += n;
    return true;
  }
};

// A directory's listing read by fs_list_ahead: its entries' names in the order the system
// gave them, each ending in a NUL.
struct listing {
  std::string path;
  page_text names;
  bool complete = false;  // read to its end without an error
};
std::vector<listing> listings;  // read ahead and not opened yet

// An fs_dir opened from a listing.
struct listed_dir {
  page_text names;
  size_t next = 0;  // offset of the next name
};
std::vector<listed_dir *> open_listed;  // the fs_dirs opened from listings, still open

// Where `dir` is in open_listed, or its end.
std::vector<listed_dir *>::iterator find_listed(struct fs_dir *dir) {
  return std::find(open_listed.begin(), open_listed.end(), reinterpret_cast<listed_dir *>(dir));
}

// Opens the listing read ahead for `path`, taking it out of `listings`; null when none is.
struct fs_dir *open_listing(const char *path) {
  for (size_t i = 0; i < listings.size(); ++i) {
    if (listings[i].path != path) continue;
    listing l = std::move(listings[i]);
    listings.erase(listings.begin() + static_cast<ptrdiff_t>(i));
    if (!l.complete) return nullptr;
    listed_dir *d = new listed_dir;
    d->names = std::move(l.names);
    open_listed.push_back(d);
    return reinterpret_cast<struct fs_dir *>(d);
  }
  return nullptr;
}

// Frees every kept status.
void drop_kept(void) {
  std::vector<kept_status>().swap(kept);
  kept_sorted = kept_left = 0;
}

// Answers from the kept status of `path`, once; false when none is kept.
bool take_kept(const char *path, struct stat *st) {
  if (kept_sorted != kept.size()) sort_kept();
  auto it = std::lower_bound(kept.begin(), kept.end(), path,
                             [](const kept_status &k, const char *p) {
                               return std::less<const char *>()(k.path, p);
                             });
  if (it == kept.end() || it->path != path || it->mtime_nsec < 0) return false;
  memset(st, 0, sizeof *st);
  st->st_mode = it->mode;
  st->st_mtim.tv_sec = static_cast<time_t>(it->mtime_sec);
  st->st_mtim.tv_nsec = it->mtime_nsec;
  it->mtime_nsec = -1;
  if (--kept_left == 0) drop_kept();
  return true;
}

// The entry for a regular file's status; false for any other file.
bool kept_entry(const char *path, const struct stat &st, kept_status *k) {
  if (!S_ISREG(st.st_mode)) return false;
  *k = {path, static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int32_t>(st.st_mtim.tv_nsec),
        static_cast<uint32_t>(st.st_mode)};
  return true;
}

// Statuses being taken by fs_keep_statuses while the program goes on: each path's entry
// goes from waiting to being taken by a worker to kept (a regular file), missing (the
// path or a directory on it does not exist) or none; the program's own thread takes a
// waiting entry to stat the path itself rather than wait.
enum ahead_state : uint8_t {
  AHEAD_WAITING,
  AHEAD_BUSY,
  AHEAD_KEPT,
  AHEAD_MISSING,
  AHEAD_NONE,
  AHEAD_TAKEN
};

struct ahead_entry {
  const char *path;
  int64_t mtime_sec;
  int32_t mtime_nsec;
  uint16_t mode;
  std::atomic<uint8_t> state;
  uint8_t error;  // when missing: the errno of the failed stat (ENOENT or ENOTDIR)
};

struct ahead_statuses {
  size_t n = 0;
  std::unique_ptr<ahead_entry[]> entries;  // by address of the path
  std::atomic<size_t> next{0};             // the next entry for a worker to claim
  std::atomic<bool> stop{false};           // no more entries are to be claimed
  ahead_entry *after_last = nullptr;  // the entry after the last one asked for (the program's)
  struct worker_group workers;
};
// The statuses being taken, or null. Never freed while workers may run: the program may
// exit in the middle.
ahead_statuses *ahead = nullptr;

// Stops the workers taking statuses, waits for the status each may be taking, and drops
// every status taken.
void settle_ahead(void) {
  if (ahead == nullptr) return;
  ahead->stop.store(true, std::memory_order_relaxed);
  join_workers(&ahead->workers);
  delete ahead;
  ahead = nullptr;
}

// Answers from the status taken ahead for `path`, once: 1 answered with the status in
// *st, -1 answered that the path does not exist (errno set as stat sets it), 0 not taken
// ahead (the caller stats the path itself).
int take_ahead(const char *path, struct stat *st) {
  ahead_entry *e = ahead->entries.get();
  ahead_entry *end = e + ahead->n;
  // The program mostly asks in the order of the entries: try the one after the last
  // answer before a search.
  ahead_entry *it = ahead->after_last;
  if (it == end || it->path != path) {
    it = std::lower_bound(e, end, path, [](const ahead_entry &x, const char *p) {
      return std::less<const char *>()(x.path, p);
    });
    if (it == end || it->path != path) return 0;
  }
  ahead->after_last = it + 1;
  for (;;) {
    uint8_t s = it->state.load(std::memory_order_acquire);
    if (s == AHEAD_KEPT) break;
    if (s == AHEAD_MISSING) {
      it->state.store(AHEAD_TAKEN, std::memory_order_relaxed);
      errno = it->error;
      return -1;
    }
    if (s == AHEAD_NONE || s == AHEAD_TAKEN) return 0;
    if (s == AHEAD_WAITING && it->state.compare_exchange_strong(s, AHEAD_TAKEN)) return 0;
    if (s == AHEAD_BUSY) sched_yield();
  }
  it->state.store(AHEAD_TAKEN, std::memory_order_relaxed);
  memset(st, 0, sizeof *st);
  st->st_mode = it->mode;
  st->st_mtim.tv_sec = static_cast<time_t>(it->mtime_sec);
  st->st_mtim.tv_nsec = it->mtime_nsec;
  return 1;
}

// Worker threads of fs_keep_statuses; a run with few paths uses fewer.
const unsigned MAX_STAT_THREADS = 8;
const size_t PATHS_PER_THREAD = 512;
// Fewer directories than this are listed as they are opened.
const size_t MIN_LISTINGS = 4;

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
  fs_forget_statuses();
  return old;
}

int fs_stat(const char *path, struct stat *st) {
  if (ahead != nullptr) {
    const int taken = take_ahead(path, st);
    if (taken != 0) return taken > 0 ? 0 : -1;
  }
  if (!kept.empty() && take_kept(path, st)) return 0;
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
  if (!listings.empty()) {
    struct fs_dir *dir = open_listing(path);
    if (dir != nullptr) return dir;
  }
  for (;;) {
    struct fs_dir *dir = current->opendir(path);
    if (dir != nullptr || errno != EINTR) return dir;
  }
}

const char *fs_readdir(struct fs_dir *dir) {
  if (!open_listed.empty() && find_listed(dir) != open_listed.end()) {
    listed_dir *d = reinterpret_cast<listed_dir *>(dir);
    errno = 0;
    if (d->next >= d->names.size) return nullptr;
    const char *name = d->names.data + d->next;
    d->next += strlen(name) + 1;
    return name;
  }
  for (;;) {
    const char *name = current->readdir(dir);
    if (name != nullptr || errno != EINTR) return name;
  }
}

void fs_closedir(struct fs_dir *dir) {
  if (!open_listed.empty()) {
    auto it = find_listed(dir);
    if (it != open_listed.end()) {
      delete *it;
      open_listed.erase(it);
      return;
    }
  }
  current->closedir(dir);
}

int fs_clock(struct timespec *now, int *resolution) { return current->clock(now, resolution); }

void fs_keep_status(const char *path, const struct stat *st) {
  kept_status k;
  if (kept_entry(path, *st, &k)) kept.push_back(k);
}

void fs_keep_statuses(const char *const *paths, size_t n) {
  if (n / PATHS_PER_THREAD < 2 || current != &system_fs) return;
  size_t threads = std::min<size_t>({MAX_STAT_THREADS, worker_cores(), n / PATHS_PER_THREAD});
  if (threads < 2) return;

  // A status taken before now may be stale beside one taken from now on.
  settle_ahead();
  drop_kept();
  std::vector<const char *> sorted(paths, paths + n);
  // Names interned one after another mostly lie in increasing order already, or in runs
  // of decreasing order where the walk that gathered them went from the last
  // prerequisite: each such run is turned around, and only what is still out of order
  // after that is sorted.
  const std::less<const char *> before;
  for (size_t i = 0; i < sorted.size();) {
    size_t j = i + 1;
    while (j < sorted.size() && before(sorted[j], sorted[j - 1])) ++j;
    if (j - i > 1) std::reverse(sorted.begin() + static_cast<std::ptrdiff_t>(i),
                                sorted.begin() + static_cast<std::ptrdiff_t>(j));
    i = j;
  }
  if (!std::is_sorted(sorted.begin(), sorted.end(), before))
    std::sort(sorted.begin(), sorted.end(), before);
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  ahead_statuses *a = new ahead_statuses;
  a->n = sorted.size();
  a->entries.reset(new ahead_entry[a->n]);
  a->after_last = a->entries.get();
  for (size_t i = 0; i < a->n; ++i) {
    a->entries[i].path = sorted[i];
    a->entries[i].state.store(AHEAD_WAITING, std::memory_order_relaxed);
  }
  // The workers claim the entries in order and fill only those they claimed.
  start_workers(&a->workers, threads, [a](size_t) {
    for (;;) {
      const size_t i = a->next.fetch_add(1, std::memory_order_relaxed);
      if (i >= a->n || a->stop.load(std::memory_order_relaxed)) return;
      ahead_entry &e = a->entries[i];
      uint8_t waiting = AHEAD_WAITING;
      if (!e.state.compare_exchange_strong(waiting, AHEAD_BUSY)) continue;
      struct stat st;
      const int status = stat(e.path, &st);
      if (status == 0 && S_ISREG(st.st_mode)) {
        e.mtime_sec = static_cast<int64_t>(st.st_mtim.tv_sec);
        e.mtime_nsec = static_cast<int32_t>(st.st_mtim.tv_nsec);
        e.mode = static_cast<uint16_t>(st.st_mode);
        e.state.store(AHEAD_KEPT, std::memory_order_release);
      } else if (status != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        // The common answer for a target not made yet: the program need not ask again.
        e.error = static_cast<uint8_t>(errno);
        e.state.store(AHEAD_MISSING, std::memory_order_release);
      } else {
        e.state.store(AHEAD_NONE, std::memory_order_release);
      }
    }
  });
  ahead = a;
}

void fs_settle_statuses(void) {
  if (ahead != nullptr) join_workers(&ahead->workers);
}

void fs_forget_statuses(void) {
  ++changes;
  settle_ahead();
  drop_kept();
  fs_forget_listings();
}

void fs_list_ahead(const char *const *paths, size_t n) {
  if (n < MIN_LISTINGS || current != &system_fs) return;
  size_t threads = std::min<size_t>({MAX_STAT_THREADS, worker_cores(), n});
  if (threads < 2) return;

  const size_t first = listings.size();
  listings.resize(first + n);
  for (size_t i = 0; i < n; ++i) listings[first + i].path = paths[i];
  // The workers only read and fill their own listings.
  struct worker_group workers;
  start_workers(&workers, threads, [=](size_t t) {
    for (size_t i = t; i < n; i += threads) {
      listing &l = listings[first + i];
      DIR *d = opendir(l.path.c_str());
      if (d == nullptr) continue;
      bool stored = true;
      for (;;) {
        errno = 0;
        struct dirent *e = readdir(d);
        if (e == nullptr) break;
        if (!l.names.append(e->d_name, strlen(e->d_name) + 1)) {
          stored = false;
          break;
        }
      }
      l.complete = stored && errno == 0;
      closedir(d);
    }
  });
  join_workers(&workers);
}

void fs_forget_listings(void) { std::vector<listing>().swap(listings); }

unsigned long fs_change_count(void) { return changes; }
