// Fatal signals: stopping the children, deleting the targets their recipes may have left
// half-made, removing intermediate files, then dying of the same signal.
#include "jobs/signals.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/ar.h"
#include "core/fs.h"
#include "driver/run.h"
#include "files/file.h"
#include "functions/function.h"
#include "functions/shell.h"
#include "jobs/buildrec.h"
#include "jobs/job.h"
#include "jobs/jobserver.h"
#include "jobs/remote.h"

int handling_fatal_signal = 0;
volatile sig_atomic_t fatal_signal_pending = 0;

// delete_target; `again` is the second look after the recipe ended, which deletes what
// the recipe wrote since the first one without reporting the same file twice.
static void remove_target(struct file *file, const char *on_behalf_of, bool again) {
  if (file->precious || file->phony) return;

  if (ar_name(file->name)) {
    // Members are never deleted; one whose date changed is only reported.
    long file_date = file->last_mtime == MTIME_NONEXISTENT ? -1L
                                                           : static_cast<long>
                                                                 FILE_TIMESTAMP_S(file->last_mtime);
    if (ar_member_date_scan(file->name) != file_date) {
      if (on_behalf_of != nullptr)
        error(NILF, _("*** [%s] Archive member `%s' may be bogus; not deleted"), on_behalf_of,
              file->name);
      else
        error(NILF, _("*** Archive member `%s' may be bogus; not deleted"), file->name);
    }
    return;
  }

  struct stat st;
  int r = fs_stat(file->name, &st);
  // Only a regular file that the recipe has touched: never a directory or a device.
  if (r != 0 || !S_ISREG(st.st_mode)) return;
  if (file_timestamp_cons(file->name, st.st_mtim.tv_sec, static_cast<int>(st.st_mtim.tv_nsec)) ==
      file->last_mtime)
    return;

  if (!again || !file->deletion_reported) {
    if (on_behalf_of != nullptr)
      error(NILF, _("*** [%s] Deleting file `%s'"), on_behalf_of, file->name);
    else
      error(NILF, _("*** Deleting file `%s'"), file->name);
    file->deletion_reported = 1;
  }
  if (unlink(file->name) < 0 && errno != ENOENT) perror_with_name("unlink: ", file->name);
}

void delete_target(struct file *file, const char *on_behalf_of) {
  remove_target(file, on_behalf_of, false);
}

void delete_child_targets(struct child *child) {
  if (child->deleted) return;
  delete_target(child->file, nullptr);
  for (struct dep *d = child->file->also_make; d != nullptr; d = d->next)
    delete_target(d->file, child->file->name);
  child->deleted = 1;
}

static void set_default_action(int sig) {
  struct sigaction sa = {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

// The signals by which the user wants the program killed: their jobs' targets are deleted.
static bool kills_jobs(int sig) {
  return sig == SIGTERM || sig == SIGINT || sig == SIGHUP || sig == SIGQUIT;
}

void (*fatal_signal_cleanup)(void) = nullptr;

// Set once the program is reaping its last children before dying of the signal.
static int finishing_fatal_signal = 0;

// Stops starting anything and deletes what the running jobs were making.
static void begin_fatal_signal(int sig) {
  handling_fatal_signal = 1;
  keep_signal_blocked(sig);
  if (!kills_jobs(sig)) return;
  for (struct child *c = children; c != nullptr; c = c->next) {
    if (c->remote) remote_kill(c->pid, sig);
    delete_child_targets(c);
  }
}

// Waits for the children, removes intermediate files and ends the program by `sig`.
[[noreturn]] static void end_fatal_signal(int sig) {
  finishing_fatal_signal = 1;
  while (job_slots_used > 0) reap_children(1, !kills_jobs(sig));

  remove_intermediates(1);
  build_record_finish();
  if (fatal_signal_cleanup != nullptr) fatal_signal_cleanup();

  // Quitting again would dump core.
  if (sig == SIGQUIT) exit(1);

  set_default_action(sig);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  if (kill(getpid(), sig) < 0) pfatal_with_name("kill");
  // The signal is delivered before kill returns; in case it was not, end all the same.
  _exit(128 + sig);
}

void begin_pending_fatal_signal(void) {
  if (fatal_signal_pending && !handling_fatal_signal) begin_fatal_signal(fatal_signal_pending);
}

void recheck_child_targets(struct child *child) {
  if (!handling_fatal_signal || !kills_jobs(fatal_signal_pending)) return;
  // The job may have gone on writing after the first look: look again now that it is over.
  // Archive members were reported the first time and are never deleted.
  if (!ar_name(child->file->name)) remove_target(child->file, nullptr, true);
  for (struct dep *d = child->file->also_make; d != nullptr; d = d->next)
    if (!ar_name(d->file->name)) remove_target(d->file, child->file->name, true);
  child->deleted = 1;
}

void fatal_error_signal(int sig) {
  int saved_errno = errno;
  set_default_action(sig);
  if (handling_fatal_signal || fatal_signal_pending) {
    errno = saved_errno;
    return;
  }
  fatal_signal_pending = sig;

  // A termination signal sent to us alone does not reach the children's process group.
  if (sig == SIGTERM) {
    for (struct child *c = children; c != nullptr; c = c->next)
      if (!c->remote) kill(c->pid, SIGTERM);
    if (shell_function_pid > 0) kill(shell_function_pid, SIGTERM);
  }
  // Wake a blocked token read: the token loop tolerates a closed descriptor.
  close_token_reader();

  // With jobs about, the main flow is at most one pass away from reaping: it finishes there,
  // where the job list and the heap are consistent. With none, nothing needs the main flow.
  if (children != nullptr || waiting_jobs != nullptr) {
    errno = saved_errno;
    return;
  }
  begin_fatal_signal(sig);
  end_fatal_signal(sig);
}

void handle_pending_fatal_signal(void) {
  if (!fatal_signal_pending || finishing_fatal_signal) return;
  begin_pending_fatal_signal();
  end_fatal_signal(fatal_signal_pending);
}
