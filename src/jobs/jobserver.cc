// The jobserver: one limit of concurrent jobs shared with recursive invocations through a
// pipe of one-byte tokens; each invocation also owns one implicit free token.
#include "jobs/jobserver.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "core/debug.h"
#include "driver/switches.h"
#include "files/file.h"
#include "jobs/commands.h"
#include "jobs/job.h"
#include "jobs/signals.h"

int job_fds[2] = {-1, -1};
int job_rfd = -1;
unsigned int master_job_slots = 0;
unsigned int jobserver_tokens = 0;

void hold_job_token(void) { ++jobserver_tokens; }

void close_token_reader(void) {
  if (job_rfd >= 0) {
    close(job_rfd);
    job_rfd = -1;
  }
}

static const char token = '+';

// Writes one token to the pipe, retrying while interrupted; returns what write returned.
static ssize_t put_token(void) {
  ssize_t r;
  do r = write(job_fds[1], &token, 1);
  while (r < 0 && errno == EINTR);
  return r;
}

// Takes one token from the pipe if one is there at once.  A process that kept the pipe
// open must not hold up our exit, yet the pipe is not made non-blocking: that flag
// belongs to the open file description every sub-make shares, and one still running
// would see its own token reads fail.
static bool token_waiting(int fd) {
  struct pollfd pfd = {fd, POLLIN, 0};
  int ready;
  do ready = poll(&pfd, 1, 0);
  while (ready < 0 && errno == EINTR);
  if (ready <= 0 || (pfd.revents & POLLIN) == 0) return false;
  // Another process may take the token first; then this read waits for a token, so an
  // interruption ends the count rather than being retried.
  char buf;
  return read(fd, &buf, 1) == 1;
}

static void free_jobserver_fds(void) {
  if (jobserver_fds == nullptr) return;
  // The entries are allocated copies, like every string switch value.
  for (unsigned int i = 0; i < jobserver_fds->idx; ++i)
    free(const_cast<char *>(jobserver_fds->list[i]));
  free(jobserver_fds->list);
  free(jobserver_fds);
  jobserver_fds = nullptr;
}

static void close_job_pipe(void) {
  close(job_fds[0]);
  close(job_fds[1]);
  job_fds[0] = job_fds[1] = -1;
}

// A parent that shares its tokens through a named pipe ("fifo:PATH"): opens it and
// records the two descriptors instead, the form sub-makes are told about. Returns
// false when it cannot be opened.
static bool open_jobserver_fifo(const char *path) {
  int fd = open(path, O_RDWR);
  if (fd < 0) return false;
  int wfd = dup(fd);
  if (wfd < 0) {
    close(fd);
    return false;
  }
  job_fds[0] = fd;
  job_fds[1] = wfd;
  char buf[64];
  snprintf(buf, sizeof buf, "%d,%d", fd, wfd);
  for (unsigned int i = 0; i < jobserver_fds->idx; ++i) {
    free(const_cast<char *>(jobserver_fds->list[i]));
    jobserver_fds->list[i] = nullptr;
  }
  jobserver_fds->list[0] = xstrdup(buf);
  jobserver_fds->idx = 1;
  return true;
}

// Adopts the pipe inherited from a parent invocation, or gives it up (see below).
static void become_jobserver_client(int restarted) {
  const char *first = jobserver_fds->list[0];
  for (unsigned int i = 1; i < jobserver_fds->idx; ++i)
    if (strcmp(jobserver_fds->list[i], first) != 0)
      fatal(NILF, _("internal error: multiple --jobserver-fds options"));
  const bool fifo = strncmp(first, "fifo:", 5) == 0;
  if (!fifo && sscanf(first, "%d,%d", &job_fds[0], &job_fds[1]) != 2)
    fatal(NILF, _("internal error: invalid --jobserver-fds string `%s'"), first);
  if (!fifo) DBF(DEBUG_JOBS, "Jobserver client (fds %d,%d)\n", job_fds[0], job_fds[1]);

  // A re-executed process meets the pipe as the first one did, which already warned.
  if (job_slots > 0) {
    if (!restarted) error(NILF, _("warning: -jN forced in submake: disabling jobserver mode."));
  } else if (fifo && !open_jobserver_fifo(first + 5)) {
    if (!restarted)
      error(NILF, _("warning: jobserver unavailable: using -j1.  Add `+' to parent make rule."));
    job_slots = 1;
  } else {
    if (fifo) DBF(DEBUG_JOBS, "Jobserver client (fds %d,%d)\n", job_fds[0], job_fds[1]);
    job_rfd = dup(job_fds[0]);
    if (job_rfd < 0) {
      if (errno != EBADF) pfatal_with_name(_("dup jobserver"));
      // The parent did not take our line for a recursive one and closed the pipe.
      if (!restarted)
        error(NILF, _("warning: jobserver unavailable: using -j1.  Add `+' to parent make rule."));
      job_slots = 1;
    } else {
      fcntl(job_rfd, F_SETFD, FD_CLOEXEC);
    }
  }

  if (job_slots > 0) {
    close_job_pipe();
    free_jobserver_fds();
  }
}

// Creates the token pipe for `job_slots` jobs and records it for the children's MAKEFLAGS.
static void become_jobserver_master(void) {
  if (pipe(job_fds) < 0 || (job_rfd = dup(job_fds[0])) < 0)
    pfatal_with_name(_("creating jobs pipe"));
  fcntl(job_rfd, F_SETFD, FD_CLOEXEC);
#ifdef F_GETPIPE_SZ
  // Nothing reads the pipe yet, so filling it past its capacity would wait for ever, and
  // a token given back must find room even when reads left its pages part-used. A limit
  // beyond half the capacity, tens of thousands of jobs, is the same as no limit: it is
  // cut to that.
  const int capacity = fcntl(job_fds[1], F_GETPIPE_SZ);
  if (capacity > 0 && job_slots - 1 > static_cast<unsigned int>(capacity) / 2)
    job_slots = static_cast<unsigned int>(capacity) / 2 + 1;
#endif
  master_job_slots = job_slots;
  while (--job_slots)
    if (put_token() != 1) pfatal_with_name(_("init jobserver pipe"));

  char buf[64];
  snprintf(buf, sizeof buf, "%d,%d", job_fds[0], job_fds[1]);
  jobserver_fds = static_cast<struct stringlist *>(xmalloc(sizeof(struct stringlist)));
  jobserver_fds->list = static_cast<const char **>(xmalloc(2 * sizeof(const char *)));
  jobserver_fds->list[0] = xstrdup(buf);
  jobserver_fds->list[1] = nullptr;
  jobserver_fds->idx = 1;
  jobserver_fds->max = 1;
}

void jobserver_setup(int restarted) {
  if (jobserver_fds != nullptr) become_jobserver_client(restarted);
  if (job_slots > 1) become_jobserver_master();
}

void set_child_handler_action_flags(int set_handler, int set_alarm) {
  struct sigaction sa = {};
  sa.sa_handler = child_handler;
  sa.sa_flags = set_handler ? 0 : SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGCHLD, &sa, nullptr);

  if (set_alarm) {
    if (set_handler) {
      // A blocked read returns after a second, so jobs held by the load limit are retried.
      struct sigaction alarm_sa = {};
      alarm_sa.sa_handler = job_noop;
      sigemptyset(&alarm_sa.sa_mask);
      sigaction(SIGALRM, &alarm_sa, nullptr);
      alarm(1);
    } else {
      alarm(0);
      signal(SIGALRM, SIG_DFL);
    }
  }
}

void acquire_job_token(struct child *c) {
  for (;;) {
    handle_pending_fatal_signal();
    DBF(DEBUG_JOBS, "Need a job token; we %shave children\n", children ? "" : "don't ");
    if (jobserver_tokens == 0) return;  // the free token

    if (job_rfd < 0) {
      DBF(DEBUG_JOBS, "Duplicate the job FD\n");
      job_rfd = dup(job_fds[0]);
      if (job_rfd >= 0) fcntl(job_rfd, F_SETFD, FD_CLOEXEC);
    }

    // Jobs that ended give their tokens back, which may free our own.
    reap_children(0, 0);
    start_waiting_jobs();
    if (jobserver_tokens == 0) return;

    if (children == nullptr) fatal(NILF, "INTERNAL: no children as we go to sleep on read\n");

    // A child ending now closes job_rfd in the SIGCHLD handler, so this read cannot sleep
    // through the return of its token.
    char buf;
    set_child_handler_action_flags(1, waiting_jobs != nullptr);
    ssize_t got = job_rfd >= 0 ? read(job_rfd, &buf, 1) : (errno = EBADF, -1);
    int saved_errno = errno;
    set_child_handler_action_flags(0, waiting_jobs != nullptr);

    if (got == 1) {
      DBF(DEBUG_JOBS, "Obtained token for child %p (%s).\n", static_cast<void *>(c), c->file->name);
      return;
    }
    if (got == 0) {
      // Every writer of the pipe is gone and no token will come: wait for one of our own
      // jobs to end instead of reading the end of the pipe again and again.
      reap_children(1, 0);
      continue;
    }
    errno = saved_errno;
    if (errno != EINTR && errno != EBADF) pfatal_with_name(_("read jobs pipe"));
    if (errno == EBADF) DBF(DEBUG_JOBS, "Read returned EBADF.\n");
  }
}

void release_job_token(struct child *child) {
  if (jobserver_tokens == 0)
    fatal(NILF, "INTERNAL: Freeing child %p (%s) but no tokens left!\n", static_cast<void *>(child),
          child->file->name);
  // The last token held is the free one, which never goes to the pipe.
  if (job_fds[1] >= 0 && jobserver_tokens > 1) {
    if (put_token() != 1) pfatal_with_name(_("write jobserver"));
    DBF(DEBUG_JOBS, "Released token for child %p (%s).\n", static_cast<void *>(child),
        child->file->name);
  }
  --jobserver_tokens;
}

void clean_jobserver(int status) {
  if (job_fds[0] != -1 && jobserver_tokens > 0) {
    if (status != 2) {
      error(NILF, "INTERNAL: Exiting with %u jobserver tokens (should be 0)!", jobserver_tokens);
    } else {
      while (jobserver_tokens > 1) {
        if (put_token() != 1) perror_with_name("write", "");
        --jobserver_tokens;
      }
    }
  }

  if (master_job_slots != 0) {
    // Count the tokens back, the free one included.
    unsigned int tcnt = 1;
    close(job_fds[1]);
    while (token_waiting(job_fds[0])) ++tcnt;
    if (tcnt != master_job_slots)
      error(NILF, "INTERNAL: Exiting with %u jobserver tokens available; should be %u!", tcnt,
            master_job_slots);
    close(job_fds[0]);
    job_fds[0] = job_fds[1] = -1;
    master_job_slots = 0;
    job_slots = default_job_slots;
    free_jobserver_fds();
  }
}
