// Output synchronisation: a job's standard output and error are held (in temporary files,
// or in pipes read by a line relay) and printed whole under a lock on the output that
// every make of the build shares: an fcntl lock on the standard output they inherit.
#include "jobs/output.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "driver/run.h"
#include "driver/switches.h"
#include "files/file.h"
#include "jobs/commands.h"
#include "jobs/job.h"
#include "jobs/jobserver.h"

static enum output_sync_type sync_type = OUTPUT_SYNC_NONE;
static bool holding = false;
// Copies of the real standard output and error, kept while holding (close-on-exec).
static int real_out = -1, real_err = -1;
// Standard output and error point at a job's held output.
static bool redirected = false;
static unsigned int lock_depth = 0;
// What the parent make passed on in MAKEFLAGS: recurse mode, in a parallel build.
static bool inherited_recurse = false, inherited_parallel = false;

enum output_sync_type output_sync_requested(void) {
  if (output_sync_option == nullptr || output_sync_option->idx == 0) return OUTPUT_SYNC_NONE;
  const char *type = output_sync_option->list[output_sync_option->idx - 1];
  static const struct {
    const char *name;
    enum output_sync_type type;
  } types[] = {{"none", OUTPUT_SYNC_NONE},
               {"line", OUTPUT_SYNC_LINE},
               {"target", OUTPUT_SYNC_TARGET},
               {"recurse", OUTPUT_SYNC_RECURSE}};
  for (const auto &t : types)
    if (strcmp(type, t.name) == 0) return t.type;
  fatal(NILF, _("unknown output-sync type `%s'"), type);
}

void output_note_inherited(void) {
  inherited_recurse = output_sync_requested() == OUTPUT_SYNC_RECURSE;
  inherited_parallel = jobserver_fds != nullptr || job_slots != 1;
}

// The program's own lines take the lock too, so they never fall inside another's block.
static void lock_for_line(int take) {
  if (take)
    output_lock();
  else
    output_unlock();
}

void output_setup(void) {
  sync_type = output_sync_requested();
  // A sub-make whose whole output its parent holds as one block writes straight through.
  bool held_by_parent = makelevel > 0 && inherited_recurse && inherited_parallel;
  // Jobs run one at a time keep their output together anyway; under -n nothing runs.
  holding = sync_type != OUTPUT_SYNC_NONE && job_slots != 1 && !just_print_flag && !held_by_parent;
  if (!holding) return;
  real_out = fcntl(1, F_DUPFD_CLOEXEC, 3);
  real_err = fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (real_out < 0 || real_err < 0) {
    // Without both streams there is nothing to keep apart.
    if (real_out >= 0) close(real_out);
    if (real_err >= 0) close(real_err);
    real_out = real_err = -1;
    holding = false;
    return;
  }
  output_line_lock = lock_for_line;
}

void output_init(struct child_output *o) {
  o->out = o->err = -1;
  o->relay = 0;
}

// ---- The lock ----

// Sets or clears the lock on the shared output; waits for it when it is taken.
static void set_output_lock(short type) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  // A stream that cannot be locked (closed, or of a kind without locks) is written unlocked.
  while (fcntl(real_out, F_SETLKW, &fl) < 0 && errno == EINTR) {
  }
}

void output_lock(void) {
  if (!holding) return;
  if (lock_depth++ == 0) set_output_lock(F_WRLCK);
}

void output_unlock(void) {
  if (!holding || lock_depth == 0) return;
  if (--lock_depth == 0) set_output_lock(F_UNLCK);
}

// ---- Writing ----

// Writes the whole buffer, retrying after signals; gives up on any other error and
// returns false then.
static bool write_all(int fd, const char *buf, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, buf, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buf += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// Copies the held file to fd from its start, then empties it; false when fd took not
// all of it.
static bool copy_held(int held, int fd) {
  if (lseek(held, 0, SEEK_SET) < 0) return true;
  char buf[65536];
  ssize_t n;
  bool written = true;
  while ((n = read(held, buf, sizeof buf)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (written) written = write_all(fd, buf, static_cast<size_t>(n));
  }
  if (ftruncate(held, 0) == 0) lseek(held, 0, SEEK_SET);
  return written;
}

// Whether the file system holding fd has no room left.
static bool disk_full(int fd) {
  struct statvfs sv;
  return fstatvfs(fd, &sv) == 0 && sv.f_bavail == 0;
}

// Prints the job's held output as one block: standard output, then standard error.
static void print_held(const struct child *c) {
  const struct child_output *o = &c->output;
  if (o->out < 0 || o->relay != 0) return;
  bool full = disk_full(o->out);
  output_lock();
  // Held text our standard output could not take is lost like a failed write of our own.
  if (!copy_held(o->out, real_out)) note_stdout_write_failed();
  copy_held(o->err, real_err);
  output_unlock();
  if (full) error(NILF, _("output of `%s' may be incomplete: %s"), c->file->name, strerror(ENOSPC));
}

// Whether our own streams were already in error when they were pointed at held output.
static bool streams_failed_before = false;

void output_leave(void) {
  if (!redirected) return;
  int lost = 0;
  if (fflush(stdout) == EOF) lost = errno;
  if (fflush(stderr) == EOF) lost = errno;
  dup2(real_out, 1);
  dup2(real_err, 2);
  redirected = false;
  if (lost != 0 && !streams_failed_before) {
    // Our own lines could not be held (a full disk): say so on the real streams.
    clearerr(stdout);
    clearerr(stderr);
    error(NILF, _("cannot hold output: %s"), strerror(lost));
  }
}

// Points standard output and error at the held output o.
static void point_at(const struct child_output *o) {
  if (redirected) output_leave();
  fflush(stdout);
  fflush(stderr);
  streams_failed_before = ferror(stdout) || ferror(stderr);
  dup2(o->out, 1);
  dup2(o->err, 2);
  redirected = true;
}

// ---- Holding ----

// An unlinked temporary file, close-on-exec; -1 with errno set on failure.
static int held_file(void) {
  const char *dir = getenv("TMPDIR");
  std::string name = (dir != nullptr && *dir != '\0') ? dir : "/tmp";
  name += "/make-output-XXXXXX";
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) unlink(name.c_str());
  return fd;
}

// Holds the job's output in two temporary files.
static bool hold_in_files(struct child *c) {
  c->output.out = held_file();
  if (c->output.out >= 0) c->output.err = held_file();
  if (c->output.err >= 0) return true;
  error(NILF, _("cannot hold the output of `%s': %s"), c->file->name, strerror(errno));
  if (c->output.out >= 0) close(c->output.out);
  c->output.out = -1;
  return false;
}

// Pending text of one stream of the relay.
struct relay_stream {
  int from, to;
  std::string text;
};

// Writes the complete lines of s (all of it at the end) under the lock; false when they
// could not all be written.
static bool relay_lines(struct relay_stream *s, bool at_end) {
  size_t end = s->text.size();
  if (!at_end) {
    size_t last = s->text.rfind('\n');
    if (last == std::string::npos) return true;
    end = last + 1;
  }
  if (end == 0) return true;
  output_lock();
  bool written = write_all(s->to, s->text.data(), end);
  output_unlock();
  s->text.erase(0, end);
  return written;
}

// Set in the relay by SIGUSR1: the job has ended.
static volatile sig_atomic_t relay_job_ended = 0;

static void note_relay_job_ended(int) { relay_job_ended = 1; }

// Reads and relays what the stream holds now, without waiting; closes it at its end.
// Returns false when standard output lost text.
static bool drain_stream(struct relay_stream *s, int *open_streams) {
  int flags = fcntl(s->from, F_GETFL);
  fcntl(s->from, F_SETFL, flags | O_NONBLOCK);
  bool ended = false;
  for (;;) {
    char buf[4096];
    ssize_t n = read(s->from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      s->text.append(buf, static_cast<size_t>(n));
      continue;
    }
    ended = n == 0;
    break;
  }
  fcntl(s->from, F_SETFL, flags);
  bool written = relay_lines(s, true);
  if (ended) {
    close(s->from);
    s->from = -1;
    --*open_streams;
  }
  return written;
}

// The line relay: copies the job's two pipes to the real streams a whole line at a time,
// until every writer has closed them. It exits with status 1 when standard output lost
// text. When told that the job has ended (SIGUSR1), it relays what the job wrote and
// exits; a process the job left running in the background that still holds the pipes is
// served from then on by a copy of the relay that nobody waits for.
[[noreturn]] static void run_relay(int out, int err) {
  // An interrupt must not lose lines: the relay ends when its writers have gone.
  for (int sig = 1; sig < NSIG; ++sig)
    if (sigismember(&fatal_signal_set, sig) == 1) signal(sig, SIG_IGN);
  signal(SIGCHLD, SIG_DFL);
  // Nor may it keep the token pipe open: the top make counts the tokens at its end.
  if (job_fds[0] >= 0) close(job_fds[0]);
  if (job_fds[1] >= 0) close(job_fds[1]);
  if (job_rfd >= 0) close(job_rfd);
  // SIGUSR1 (blocked since before the fork) is taken only while waiting in ppoll.
  struct sigaction sa = {};
  sa.sa_handler = note_relay_job_ended;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGUSR1, &sa, nullptr);
  sigset_t waiting, usr1;
  sigemptyset(&waiting);
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigprocmask(SIG_SETMASK, &usr1, nullptr);
  lock_depth = 0;

  struct relay_stream streams[2] = {{out, real_out, {}}, {err, real_err, {}}};
  int open_streams = 2;
  bool out_lost = false;
  while (open_streams > 0) {
    if (relay_job_ended) {
      relay_job_ended = 0;
      for (int i = 0; i < 2; ++i)
        if (streams[i].from >= 0 && !drain_stream(&streams[i], &open_streams) && i == 0)
          out_lost = true;
      if (open_streams == 0) break;
      // Someone else still writes: a copy goes on relaying, this relay reports back.
      pid_t rest = fork();
      if (rest > 0) _exit(out_lost ? 1 : 0);
      if (rest == 0) sigaction(SIGUSR1, &sa, nullptr);
    }
    struct pollfd pfd[2];
    for (int i = 0; i < 2; ++i) {
      pfd[i].fd = streams[i].from;
      pfd[i].events = POLLIN;
      pfd[i].revents = 0;
    }
    if (ppoll(pfd, 2, nullptr, &waiting) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (streams[i].from < 0 || pfd[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = read(streams[i].from, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        streams[i].text.append(buf, static_cast<size_t>(n));
        if (!relay_lines(&streams[i], false) && i == 0) out_lost = true;
        continue;
      }
      if (!relay_lines(&streams[i], true) && i == 0) out_lost = true;
      close(streams[i].from);
      streams[i].from = -1;
      --open_streams;
    }
  }
  _exit(out_lost ? 1 : 0);
}

// Holds the job's output in two pipes read by a line relay.
static bool hold_in_relay(struct child *c) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    error(NILF, _("cannot hold the output of `%s': %s"), c->file->name, strerror(errno));
    return false;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    error(NILF, _("cannot hold the output of `%s': %s"), c->file->name, strerror(errno));
    close(out[0]);
    close(out[1]);
    return false;
  }
  fflush(stdout);
  fflush(stderr);
  // The relay starts with SIGUSR1 blocked, so that the notice of the job's end waits for
  // its own handler.
  sigset_t usr1, before;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigprocmask(SIG_BLOCK, &usr1, &before);
  pid_t pid = fork();
  if (pid == 0) {
    // Only the job's own writers may keep the relay going.
    close(out[1]);
    close(err[1]);
    for (struct child *other = children; other != nullptr; other = other->next)
      if (other->output.relay != 0) {
        close(other->output.out);
        close(other->output.err);
      }
    run_relay(out[0], err[0]);
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  close(out[0]);
  close(err[0]);
  if (pid < 0) {
    error(NILF, _("cannot hold the output of `%s': %s"), c->file->name, strerror(errno));
    close(out[1]);
    close(err[1]);
    return false;
  }
  c->output.out = out[1];
  c->output.err = err[1];
  c->output.relay = pid;
  return true;
}

// Whether the command writes straight through rather than into its job's held output.
static bool straight_through(int flags) {
  // It gets the terminal as its standard input: what it prints may be a prompt.
  if (!good_stdin_used && isatty(0)) return true;
  // A sub-make keeps its own jobs apart, unless its whole output is to be one block.
  return (flags & RECIPE_RECURSE) && sync_type != OUTPUT_SYNC_RECURSE;
}

void output_enter(struct child *c, int flags) {
  if (!holding) return;
  if (straight_through(flags)) {
    // What the job printed so far comes first.
    print_held(c);
    return;
  }
  if (c->output.out < 0) {
    bool held = sync_type == OUTPUT_SYNC_LINE ? hold_in_relay(c) : hold_in_files(c);
    if (!held) return;
  }
  // The directory line belongs before any block, not inside the first one.
  output_lock();
  log_working_directory(1);
  output_unlock();
  point_at(&c->output);
}

void output_redirect(struct child *c) {
  if (!holding || c->output.out < 0) return;
  // A report held on a full disk would be lost: it goes straight to the real streams.
  if (c->output.relay == 0 && disk_full(c->output.out)) return;
  point_at(&c->output);
}

void output_finish(struct child *c) {
  struct child_output *o = &c->output;
  output_leave();
  if (o->out < 0) return;
  print_held(c);
  close(o->out);
  close(o->err);
  o->out = o->err = -1;
  if (o->relay != 0) {
    // The relay ends once it has relayed what the job wrote.
    kill(o->relay, SIGUSR1);
    int status;
    pid_t ended;
    while ((ended = waitpid(o->relay, &status, 0)) < 0 && errno == EINTR) {
    }
    // A relay killed by a signal (SIGPIPE, when standard output is a closed pipe) lost
    // its text too.
    if (ended == o->relay &&
        (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 1)))
      note_stdout_write_failed();
    o->relay = 0;
  }
}
