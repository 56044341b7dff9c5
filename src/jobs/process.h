// The seam between the jobs and the processes that run their commands: starting one
// command and collecting ended children.  The real runner vforks and execs and waits
// with waitpid; a test puts a fake in its place and runs nothing.
#pragma once

#include <sys/types.h>

struct child;

struct process_runner {
  // Starts `argv` as the process of job `c`, the fatal signals blocked by the caller;
  // `flags` are the line's RECIPE_* bits (without RECIPE_RECURSE the process does not
  // inherit the token pipe).  Returns the process id, or -1 with errno set.
  pid_t (*start)(struct child *c, char **argv, int flags);
  // Collects one ended child process, its wait status into `*status`.  Returns its id,
  // 0 when none has ended (only when `block` is 0), or -1 with errno set.  While it
  // blocks, a fatal signal that arrives is handled first (see job.cc).
  pid_t (*wait_any)(int block, int *status);
};

// vfork and exec; waitpid, sleeping in sigsuspend while blocked.
extern const struct process_runner real_process_runner;
// The runner the jobs use: the real one unless a test installed another.
extern const struct process_runner *job_runner;
