// Reading included makefiles ahead: worker threads open, stat and read; the reader
// evaluates what they read, in order.
#include "reader/readahead.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

#include "core/fs.h"
#include "core/misc.h"
#include "reader/readline.h"

namespace {

// Reads one file whole into `f`, or leaves f->text null.
void read_one(struct read_ahead_file *f) {
  f->text = nullptr;
  // Not blocking on a FIFO: only regular files are read ahead.
  int fd = open(f->name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  if (fstat(fd, &f->st) == 0 && S_ISREG(f->st.st_mode) && f->st.st_size < EBUFFER_READ_BLOCK) {
    size_t size = static_cast<size_t>(f->st.st_size);
    char *text = static_cast<char *>(malloc(size + 1));
    if (text != nullptr) {
      ssize_t n;
      do n = read(fd, text, size + 1);
      while (n < 0 && errno == EINTR);
      // More than the status said: the file is growing; it is read the usual way.
      if (n == static_cast<ssize_t>(size)) {
        f->text = text;
        f->size = size;
      } else {
        free(text);
      }
    }
  }
  close(fd);
}

// Worker threads for one batch: fewer than the processors, at least one (it reads
// while the reader evaluates).
size_t workers_for(size_t n) {
  const size_t cores = worker_cores();
  size_t w = std::min<size_t>({4, cores > 1 ? cores - 1 : 1, (n + 63) / 64});
  return std::max<size_t>(w, 1);
}

}  // namespace

void read_ahead_begin(struct read_ahead_batch *batch, const char *const *names, size_t n) {
  batch->changes = fs_change_count();
  batch->files.assign(n, read_ahead_file{});
  batch->states.reset(new std::atomic<unsigned char>[n]);
  for (size_t i = 0; i < n; ++i) {
    batch->files[i].name = names[i];
    batch->states[i].store(RA_WAITING, std::memory_order_relaxed);
  }
  size_t workers = workers_for(n);
  start_workers(&batch->workers, workers, [batch, workers, n](size_t t) {
    for (size_t i = t; i < n; i += workers) {
      unsigned char waiting = RA_WAITING;
      if (!batch->states[i].compare_exchange_strong(waiting, RA_READING)) continue;
      read_one(&batch->files[i]);
      batch->states[i].store(RA_READ, std::memory_order_release);
    }
  });
}

void read_ahead_wait(struct read_ahead_batch *batch) {
  join_workers(&batch->workers);
}

const struct read_ahead_file *read_ahead_take(struct read_ahead_batch *batch, size_t i) {
  std::atomic<unsigned char> &state = batch->states[i];
  for (;;) {
    unsigned char s = state.load(std::memory_order_acquire);
    if (s == RA_READ) break;
    if (s == RA_TAKEN) return nullptr;
    if (s == RA_WAITING && state.compare_exchange_strong(s, RA_TAKEN)) return nullptr;
    if (s == RA_READING) sched_yield();
  }
  const struct read_ahead_file &f = batch->files[i];
  if (f.text == nullptr || fs_change_count() != batch->changes) return nullptr;
  return &f;
}

void read_ahead_end(struct read_ahead_batch *batch) {
  join_workers(&batch->workers);
  for (read_ahead_file &f : batch->files) free(f.text);
  batch->files.clear();
}
