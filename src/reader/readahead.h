// Reading included makefiles ahead: the whole texts of a list of included makefiles are
// read by worker threads while the makefiles before them are evaluated, so that the
// thousands of dependency files of a large project cost their evaluation alone.
#pragma once

#include <stddef.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <vector>

#include "core/workers.h"

// A makefile read ahead.
struct read_ahead_file {
  const char *name;  // the name as included (interned)
  char *text;        // its whole text (malloc'd), or null: it is read the usual way
  size_t size;       // bytes of text
  struct stat st;    // its status, taken from the open descriptor
};

// What has become of a file of a batch: no one has started on it, a worker is reading
// it, a worker has read it (its record is filled), or the reader took it to read itself.
enum read_ahead_state : unsigned char { RA_WAITING, RA_READING, RA_READ, RA_TAKEN };

// A batch of makefiles being read ahead.
struct read_ahead_batch {
  std::vector<read_ahead_file> files;
  std::unique_ptr<std::atomic<unsigned char>[]> states;  // a read_ahead_state per file
  struct worker_group workers;
  unsigned long changes;  // fs_change_count() when the batch began
};

// Starts reading the regular files names[0, n) ahead into `batch`, each whole if it
// is smaller than a read-ahead block. A name that cannot be opened as it stands, or is
// no such file, gets no text.
void read_ahead_begin(struct read_ahead_batch *batch, const char *const *names, size_t n);
// Waits until the batch's workers are done: every file is read or taken.
void read_ahead_wait(struct read_ahead_batch *batch);
// The text of the batch's file i, or null when it must be read the usual way: none was
// read, a file may have changed since the batch began (a child ran, a file was touched),
// or no worker had started on it yet (the reader then takes it, rather than wait for
// workers slow to run). Waits only while a worker is reading that file. The text stays
// the batch's.
const struct read_ahead_file *read_ahead_take(struct read_ahead_batch *batch, size_t i);
// Waits for the workers and frees the batch's texts.
void read_ahead_end(struct read_ahead_batch *batch);
// How many included makefiles make a read-ahead worth its threads.
#define READ_AHEAD_MIN 32
