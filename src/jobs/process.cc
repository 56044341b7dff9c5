// The real process runner: a command starts in a vforked child that execs it at once,
// and ended children are collected with waitpid.
#include "jobs/process.h"

#include <errno.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "driver/run.h"
#include "jobs/commands.h"
#include "jobs/exec.h"
#include "jobs/job.h"
#include "jobs/jobserver.h"
#include "jobs/signals.h"

// In the vfork child: undo what only the parent needs, then execute the command.
[[noreturn]] static void run_in_child(struct child *child, char **argv, int flags) {
  // The child shares our memory until exec: our handlers must not run in it.
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sigismember(&fatal_signal_set, sig) == 1) sigaction(sig, &dfl, nullptr);
  sigaction(SIGCHLD, &dfl, nullptr);
  sigset_t empty;
  sigemptyset(&empty);
  sigprocmask(SIG_SETMASK, &empty, nullptr);

  if (!(flags & RECIPE_RECURSE) && job_fds[0] >= 0) {
    close(job_fds[0]);
    close(job_fds[1]);
  }
  if (job_rfd >= 0) close(job_rfd);
  if (stack_limit.current != 0) {
    struct rlimit rl;
    rl.rlim_cur = static_cast<rlim_t>(stack_limit.current);
    rl.rlim_max = static_cast<rlim_t>(stack_limit.maximum);
    setrlimit(RLIMIT_STACK, &rl);
  }
  int in = child->good_stdin ? 0 : (bad_stdin >= 0 ? bad_stdin : 0);
  child_execute_job(in, 1, argv, child->environment);
}

static pid_t real_start(struct child *c, char **argv, int flags) {
  char **parent_environ = environ;
  pid_t pid = vfork();
  if (pid == 0) run_in_child(c, argv, flags);
  environ = parent_environ;
  return pid;
}

// Makes sure a child's death wakes sigsuspend: SIGCHLD must be caught, not defaulted.
static void ensure_child_handler(void) {
  struct sigaction sa;
  if (sigaction(SIGCHLD, nullptr, &sa) == 0 && sa.sa_handler == child_handler) return;
  set_child_handler_action_flags(0, 0);
}

static pid_t real_wait_any(int block, int *status) {
  pid_t pid;
  if (!block) {
    do pid = waitpid(-1, status, WNOHANG);
    while (pid < 0 && errno == EINTR);
    return pid;
  }

  ensure_child_handler();
  sigset_t mask, old;
  sigemptyset(&mask);
  sigaddset(&mask, SIGCHLD);
  for (int sig = 1; sig < NSIG; ++sig)
    if (sigismember(&fatal_signal_set, sig) == 1) sigaddset(&mask, sig);
  sigprocmask(SIG_BLOCK, &mask, &old);
  for (;;) {
    if (fatal_signal_pending && !handling_fatal_signal && fatal_signal_may_be_handled()) {
      sigprocmask(SIG_SETMASK, &old, nullptr);
      handle_pending_fatal_signal();
    }
    pid = waitpid(-1, status, WNOHANG);
    if (pid != 0 && !(pid < 0 && errno == EINTR)) break;
    // Sleep until a child ends or a signal arrives; the signal being handled stays blocked.
    sigset_t wake = old;
    sigdelset(&wake, SIGCHLD);
    if (!handling_fatal_signal)
      for (int sig = 1; sig < NSIG; ++sig)
        if (sigismember(&fatal_signal_set, sig) == 1) sigdelset(&wake, sig);
    sigsuspend(&wake);
  }
  int err = errno;
  sigprocmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return pid;
}

const struct process_runner real_process_runner = {real_start, real_wait_any};
const struct process_runner *job_runner = &real_process_runner;
