// Worker threads for work that only reads the disk (taking statuses, reading files
// ahead): a group of threads sharing one job, each told its index. They block every
// signal, so that signals are handled by the program's own thread. A thread whose share
// is done waits for a share of a later group instead of ending, so a run that starts
// many small groups makes each thread once.
#pragma once

#include <pthread.h>
#include <stddef.h>

#include <functional>

// A running group of workers.
struct worker_group {
  std::function<void(size_t)> body;  // the job; body(i) is worker i's share
  size_t running = 0;  // shares handed to threads and not done yet (under the pool's lock)
  pthread_cond_t done = PTHREAD_COND_INITIALIZER;  // signalled when `running` drops to 0
};

// The processors this process may run on (at least 1).
unsigned int worker_cores(void);
// Runs body(0) ... body(count - 1) on `count` threads for `group` (which must be idle).
// A share for which no thread can be had is done at once by the caller.
void start_workers(struct worker_group *group, size_t count, std::function<void(size_t)> body);
// Waits until every share of `group` is done; the group is idle again.
void join_workers(struct worker_group *group);
// Waits until no worker thread is running a share, of any group: for a caller about to
// leave the frames whose memory running shares may use (a fatal error caught by a test
// harness).
void quiesce_workers(void);
// The worker threads made so far (each is reused by later groups).
size_t worker_threads_made(void);
