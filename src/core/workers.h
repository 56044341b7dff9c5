// Worker threads for work that only reads the disk (taking statuses, reading files
// ahead): a group of threads sharing one job, each told its index. They block every
// signal, so that signals are handled by the program's own thread.
#pragma once

#include <pthread.h>
#include <stddef.h>

#include <functional>
#include <memory>
#include <vector>

// A running group of workers.
struct worker_group {
  std::function<void(size_t)> body;  // the job; body(i) is worker i's share
  struct slot {
    worker_group *group;
    size_t index;
    pthread_t thread;
  };
  std::unique_ptr<slot[]> slots;
  std::vector<size_t> started;  // indices of the slots whose threads are running
};

// The processors this process may run on (at least 1).
unsigned int worker_cores(void);
// Runs body(0) ... body(count - 1) on `count` threads of `group` (which must be idle).
// A share whose thread cannot be started is done at once by the caller.
void start_workers(struct worker_group *group, size_t count, std::function<void(size_t)> body);
// Waits until every worker of `group` has ended; the group is idle again.
void join_workers(struct worker_group *group);
