// The job lifecycle: expanding a file's recipe into a job, starting its commands as child
// processes within the job slots and the load limit, reaping them and reporting failures.
#include "jobs/job.h"

#include <assert.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "core/debug.h"
#include "core/fs.h"
#include "driver/run.h"
#include "driver/switches.h"
#include "files/file.h"
#include "functions/function.h"
#include "functions/shell.h"
#include "jobs/buildrec.h"
#include "jobs/commands.h"
#include "jobs/compdb.h"
#include "jobs/exec.h"
#include "jobs/jobserver.h"
#include "jobs/process.h"
#include "jobs/remote.h"
#include "jobs/signals.h"
#include "jobs/timings.h"
#include "remake/remake.h"
#include "variables/environment.h"
#include "variables/expand.h"
#include "variables/target_vars.h"
#include "variables/variable.h"

unsigned int commands_started = 0;

void count_command_started(void) { ++commands_started; }
int not_parallel = 0;

void forbid_parallel_jobs(void) { not_parallel = 1; }
struct child *children = nullptr;
struct child *waiting_jobs = nullptr;
unsigned int job_slots_used = 0;
unsigned int dead_children = 0;
unsigned long job_counter = 0;
int good_stdin_used = 0;
int bad_stdin = -1;
int (*load_average_source)(double *loadavg, int nelem) = getloadavg;

// Signals left blocked by unblock_sigs: the fatal signal being handled, if any.
static sigset_t base_signal_mask;
static bool base_signal_mask_ready = false;

// Set while reap_children starts the next command of a job whose last process it has
// already collected: a fatal signal must then be handled after the job is off the list.
static bool restarting_reaped_job = false;

bool fatal_signal_may_be_handled(void) { return !restarting_reaped_job; }

// Handles a fatal signal that arrived, unless that must wait (above); does not return then.
static void check_fatal_signal(void) {
  if (!restarting_reaped_job) handle_pending_fatal_signal();
}

const char *pid2str(pid_t pid) {
  static char buf[32];
  snprintf(buf, sizeof buf, "%lu", static_cast<unsigned long>(pid));
  return buf;
}

void block_sigs(void) { sigprocmask(SIG_BLOCK, &fatal_signal_set, nullptr); }

void unblock_sigs(void) {
  if (!base_signal_mask_ready) {
    sigemptyset(&base_signal_mask);
    base_signal_mask_ready = true;
  }
  sigprocmask(SIG_SETMASK, &base_signal_mask, nullptr);
}

void keep_signal_blocked(int sig) {
  unblock_sigs();
  sigaddset(&base_signal_mask, sig);
  sigprocmask(SIG_SETMASK, &base_signal_mask, nullptr);
}

void child_handler(int sig) {
  (void) sig;
  int saved_errno = errno;
  ++dead_children;
  // A token read blocked on the descriptor fails now, so the token loop reaps and retries.
  close_token_reader();
  errno = saved_errno;
}

void job_noop(int sig) { (void) sig; }

// ---- Creating a job ----

// Inside each $(...) or ${...} of a recipe line, replaces an escaped newline with the
// blanks around it by one space, in place; text outside references is left alone.
static void collapse_reference_continuations(char *line) {
  if (strstr(line, "\\\n") == nullptr) return;
  char *in = line, *out = line;
  while (*in != '\0') {
    if (in[0] == '$' && in[1] == '$') {
      *out++ = *in++;
      *out++ = *in++;
      continue;
    }
    if (in[0] != '$' || (in[1] != '(' && in[1] != '{')) {
      *out++ = *in++;
      continue;
    }
    char open = in[1], close = open == '(' ? ')' : '}';
    *out++ = *in++;
    *out++ = *in++;
    char *ref_start = out;
    int depth = 0;
    while (*in != '\0') {
      if (*in == open) {
        ++depth;
      } else if (*in == close) {
        if (depth == 0) break;
        --depth;
      } else if (in[0] == '\\' && in[1] == '\n') {
        unsigned int further = 0;
        for (char *b = out; b > ref_start && b[-1] == '\\'; --b) ++further;
        if (further % 2 == 0) {
          while (out > ref_start && isblank_char(out[-1])) --out;
          in += 2;
          while (isblank_char(*in)) ++in;
          *out++ = ' ';
          continue;
        }
      }
      *out++ = *in++;
    }
    if (*in == close) *out++ = *in++;
  }
  *out = '\0';
}

int job_next_command(struct child *child) {
  if (child->command_ptr != nullptr && *child->command_ptr != '\0') return 1;
  struct commands *cmds = child->file->cmds;
  while (child->command_line < cmds->ncommand_lines) {
    char *line = child->command_lines[child->command_line++];
    if (*line != '\0') {
      child->command_ptr = line;
      return 1;
    }
  }
  child->command_ptr = nullptr;
  return 0;
}

void new_job(struct file *file) {
  check_fatal_signal();
  start_waiting_jobs();
  reap_children(0, 0);

  struct commands *cmds = file->cmds;
  chop_commands(cmds);

  char **lines = static_cast<char **>(
      xmalloc((cmds->ncommand_lines ? cmds->ncommand_lines : 1) * sizeof(char *)));
  for (unsigned int i = 0; i < cmds->ncommand_lines; ++i) {
    collapse_reference_continuations(cmds->command_lines[i]);
    lines[i] = allocated_variable_expand_for_file(cmds->command_lines[i], file);
  }

  struct child *c = static_cast<struct child *>(xcalloc(sizeof(struct child)));
  c->file = file;
  c->command_lines = lines;
  c->sh_batch_file = nullptr;
  c->dontcare = file->dontcare;
  output_init(&c->output);
  job_next_command(c);

  if (job_slots != 0) {
    while (job_slots_used == job_slots) reap_children(1, 0);
  } else if (job_fds[0] >= 0) {
    acquire_job_token(c);
  }
  hold_job_token();

  if (cmds->fileinfo.filenm != nullptr)
    DBF(DEBUG_BASIC, "Invoking recipe from %s:%lu to update target `%s'.\n", cmds->fileinfo.filenm,
        cmds->fileinfo.lineno, file->name);
  else
    DBF(DEBUG_BASIC, "Invoking builtin recipe to update target `%s'.\n", file->name);

  start_waiting_job(c);

  if (job_slots == 1 || not_parallel)
    while (file->command_state == cs_running) reap_children(1, 0);
}

// ---- Starting one command ----

enum start_result { sr_started, sr_finished, sr_skipped };

// Makes the read end of a pipe without writer, for children that may not read our stdin.
static void make_bad_stdin(void) {
  if (bad_stdin != -1) return;
  int pd[2];
  if (pipe(pd) == 0) {
    close(pd[1]);
    fcntl(pd[0], F_SETFD, FD_CLOEXEC);
    bad_stdin = pd[0];
  }
}

// The ":" command through a Bourne shell: echoed and counted, never run.
static bool is_noop_command(char **argv) {
  return argv[0] && argv[1] && argv[2] && !argv[3] && is_bourne_compatible_shell(argv[0]) &&
         (strcmp(argv[1], "-c") == 0 || strcmp(argv[1], "-ec") == 0) && strcmp(argv[2], ":") == 0;
}

static void free_argv(char **argv) {
  if (argv == nullptr) return;
  free(argv[0]);
  free(argv);
}

// Starts `argv` as the job's process. On success the fatal signals are left blocked, for
// the caller to link the job before unblocking them.
static enum start_result spawn_command(struct child *child, char **argv, int flags) {
  struct file *f = child->file;
  fflush(stdout);
  fflush(stderr);
  make_bad_stdin();
  child->good_stdin = !good_stdin_used;
  if (child->good_stdin) good_stdin_used = 1;
  child->deleted = 0;
  if (child->environment == nullptr) child->environment = target_environment(f);
  prepare_child_messages();

  block_sigs();
  if (fatal_signal_pending && !handling_fatal_signal) {
    // Start nothing more once interrupted.
    if (child->good_stdin) good_stdin_used = 0;
    free_argv(argv);
    unblock_sigs();
    check_fatal_signal();
    // Deferred: the caller takes the job off the list, then the signal is handled.
    f->update_status = 2;
    notice_finished_file(f);
    return sr_finished;
  }
  child->remote = 0;
  // The start is taken before the child runs, so that a sub-make's own records, which
  // the child writes, never begin before the recipe that started it.
  if (timings_enabled) timings_job_spawned(child);
  fs_forget_statuses();  // the recipe may change any file
  pid_t pid = job_runner->start(child, argv, flags);
  if (pid < 0) {
    int err = errno;
    if (child->good_stdin) good_stdin_used = 0;
    unblock_sigs();
    free_argv(argv);
    errno = err;
    perror_with_name("vfork", "");
    f->update_status = 2;
    notice_finished_file(f);
    return sr_finished;
  }
  child->pid = pid;
  ++job_counter;
  set_command_state(f, cs_running);
  free_argv(argv);
  return sr_started;
}

// Runs, simulates or skips the job's current command.
static enum start_result start_current_command(struct child *child) {
  struct file *f = child->file;
  unsigned int idx = child->command_line - 1;
  int flags = f->command_flags | f->cmds->lines_flags[idx];
  child->noerror = (flags & RECIPE_NOERROR) != 0;

  char *p = child->command_ptr;
  for (;; ++p) {
    if (*p == '@')
      flags |= RECIPE_SILENT;
    else if (*p == '+')
      flags |= RECIPE_RECURSE;
    else if (*p == '-')
      child->noerror = 1;
    else if (!isblank_char(*p))
      break;
  }
  if (flags & RECIPE_RECURSE) f->cmds->lines_flags[idx] |= RECIPE_RECURSE;

  char *end = nullptr;
  char **argv =
      construct_command_argv(p, &end, f, f->cmds->lines_flags[idx], &child->sh_batch_file);
  if (end == nullptr) {
    child->command_ptr = nullptr;
  } else {
    *end = '\0';
    child->command_ptr = end + 1;
  }

  if (question_flag && argv != nullptr && !(flags & RECIPE_RECURSE)) {
    free_argv(argv);
    f->update_status = 1;
    notice_finished_file(f);
    return sr_finished;
  }
  if (touch_flag && !(flags & RECIPE_RECURSE)) {
    free_argv(argv);
    argv = nullptr;
  }
  if (argv == nullptr) return sr_skipped;
  if (compdb_enabled) compdb_note_command(f, argv);

  // The echo belongs to the job's output, wherever that goes.
  output_enter(child, flags);
  if (just_print_flag || !((flags & RECIPE_SILENT) || silent_flag))
    message(0, "%s", p);
  else
    message(0, nullptr);
  ++commands_started;

  if (is_noop_command(argv) || (just_print_flag && !(flags & RECIPE_RECURSE))) {
    free_argv(argv);
    output_leave();
    return sr_skipped;
  }
  enum start_result started = spawn_command(child, argv, flags);
  output_leave();
  return started;
}

void start_job_command(struct child *child) {
  for (;;) {
    if (child->command_ptr != nullptr && start_current_command(child) != sr_skipped) return;
    if (!job_next_command(child)) break;
  }
  // No command left to run: the job ends without a process.
  set_command_state(child->file, cs_running);
  child->file->update_status = 0;
  notice_finished_file(child->file);
}

// ---- The load limit and the waiting queue ----

int load_too_high(void) {
  if (max_load_average < 0) return 0;

  static int lossage = -1;
  double load;
  make_access();
  errno = 0;
  int got = load_average_source(&load, 1);
  user_access();
  if (got != 1) {
    if (lossage == -1 || errno != lossage) {
      if (errno == 0)
        error(NILF, _("cannot enforce load limits on this operating system"));
      else
        perror_with_name(_("cannot enforce load limit: "), "getloadavg");
    }
    lossage = errno;
    load = 0;
  }

  // Jobs started in the last second do not show in the load yet.
  static time_t last_now = 0;
  static double last_sec = 0;
  time_t now = time(nullptr);
  if (last_now < now) {
    last_sec = last_now == now - 1 ? 0.25 * static_cast<double>(job_counter) : 0.0;
    job_counter = 0;
    last_now = now;
  }
  double guess = load + 0.25 * (static_cast<double>(job_counter) + last_sec);
  DBF(DEBUG_JOBS, "Estimated system load = %f (actual = %f) (max requested = %f)\n", guess, load,
      max_load_average);
  return guess >= max_load_average;
}

int start_waiting_job(struct child *c) {
  struct file *f = c->file;
  c->remote = start_remote_job_p(1);

  if (!c->remote && job_slots_used > 0 && load_too_high()) {
    set_command_state(f, cs_running);
    c->next = waiting_jobs;
    waiting_jobs = c;
    return 0;
  }

  start_job_command(c);
  switch (f->command_state) {
    case cs_running:
      c->next = children;
      children = c;
      DBF(DEBUG_JOBS, "Putting child %p (%s) PID %s%s on the chain.\n", static_cast<void *>(c),
          f->name, pid2str(c->pid), c->remote ? _(" (remote)") : "");
      ++job_slots_used;
      unblock_sigs();
      break;
    case cs_not_started:
      f->update_status = 0;
      notice_finished_file(f);
      free_child(c);
      break;
    case cs_finished:
      // start_job_command has already noticed the end; noticing again would touch twice.
      free_child(c);
      break;
    default:
      assert(f->command_state == cs_finished);
      break;
  }
  return 1;
}

void start_waiting_jobs(void) {
  while (waiting_jobs != nullptr) {
    reap_children(0, 0);
    struct child *job = waiting_jobs;
    if (job == nullptr) break;
    waiting_jobs = job->next;
    if (!start_waiting_job(job)) break;
  }
}

// ---- Reaping ----

void child_error(const char *target_name, int exit_code, int exit_sig, int coredump, int ignored) {
  if (ignored && silent_flag) return;
  if (exit_sig != 0)
    error(NILF, "*** [%s] %s%s", target_name, strsignal(exit_sig),
          coredump ? _(" (core dumped)") : "");
  else if (ignored)
    error(NILF, _("[%s] Error %d (ignored)"), target_name, exit_code);
  else
    error(NILF, _("*** [%s] Error %d"), target_name, exit_code);
}

// Whether .DELETE_ON_ERROR is a target: -1 until the first failure looks it up.
static int delete_on_error_known = -1;

void forget_delete_on_error(void) { delete_on_error_known = -1; }

// Looks up a DELETE_ON_ERROR target once per run.
static bool delete_on_error(void) {
  if (delete_on_error_known == -1) {
    struct file *f = lookup_file(".DELETE_ON_ERROR");
    delete_on_error_known = f != nullptr && f->is_target;
  }
  return delete_on_error_known;
}

// Takes `c` off the children list and frees it.
static void remove_child(struct child *c) {
  DBF(DEBUG_JOBS, "Removing child %p PID %s%s from chain.\n", static_cast<void *>(c),
      pid2str(c->pid), c->remote ? _(" (remote)") : "");
  block_sigs();
  if (job_slots_used > 0) --job_slots_used;
  for (struct child **pp = &children; *pp != nullptr; pp = &(*pp)->next)
    if (*pp == c) {
      *pp = c->next;
      break;
    }
  free_child(c);
  unblock_sigs();
}

// How a child process ended.
struct exit_info {
  int code;  // exit status, when it exited
  int sig;   // the signal that killed it, or 0
  int coredump;
  bool failed;  // a failure that is not ignored
};

// What became of a job whose command ended.
enum job_outcome { jo_goes_on, jo_ended, jo_ended_noticed };

static void trace_live_children(void) {
  if (!ISDB(DEBUG_JOBS)) return;
  for (struct child *c = children; c != nullptr; c = c->next)
    DBF(DEBUG_JOBS, "Live child %p (%s) PID %s %s\n", static_cast<void *>(c), c->file->name,
        pid2str(c->pid), c->remote ? _(" (remote)") : "");
}

static struct child *find_child(pid_t pid) {
  struct child *c = children;
  while (c != nullptr && c->pid != pid) c = c->next;
  return c;
}

// Settles the end of the job's current command: reports a failure and deletes the targets
// where that is due, or starts the job's next command.
static enum job_outcome settle_ended_command(struct child *c, struct exit_info *e) {
  struct file *f = c->file;
  if (e->failed && !c->noerror && !ignore_errors_flag) {
    // The report ends the job's block.
    output_redirect(c);
    if (!c->dontcare) child_error(f->name, e->code, e->sig, e->coredump, 0);
    f->update_status = 2;
    if (e->sig != 0 || delete_on_error()) delete_child_targets(c);
    output_leave();
    return jo_ended;
  }

  if (e->failed) {
    output_redirect(c);
    child_error(f->name, e->code, e->sig, e->coredump, 1);
    output_leave();
    e->failed = false;
  }
  if (!job_next_command(c)) {
    f->update_status = 0;
    return jo_ended;
  }
  if (handling_fatal_signal) {
    f->update_status = 2;
    return jo_ended;
  }

  c->remote = start_remote_job_p(0);
  bool saved = restarting_reaped_job;
  restarting_reaped_job = true;
  start_job_command(c);
  restarting_reaped_job = saved;
  unblock_sigs();
  if (f->command_state == cs_running) return jo_goes_on;
  // The job ended without a process, and start_job_command has noticed it.
  if (f->update_status != 0) delete_child_targets(c);
  return jo_ended_noticed;
}

void reap_children(int block, int err) {
  static bool waiting_notice_given = false;
  check_fatal_signal();

  // A shell function child already reaped (completed) is no longer waited for.
  while (children != nullptr || (shell_function_pid != 0 && shell_function_completed == 0)) {
    if (err && block && !waiting_notice_given) {
      fflush(stdout);
      error(NILF, _("*** Waiting for unfinished jobs...."));
      waiting_notice_given = true;
    }
    if (dead_children > 0) --dead_children;
    trace_live_children();

    int status = 0;
    pid_t pid = job_runner->wait_any(block, &status);
    if (pid < 0) pfatal_with_name("wait");
    if (pid == 0) break;

    struct exit_info e;
    e.code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    e.sig = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    e.coredump = WIFSIGNALED(status) ? WCOREDUMP(status) : 0;
    e.failed = e.sig != 0 || e.code != 0;
    if (job_counter > 0) --job_counter;

    if (shell_function_pid != 0 && pid == shell_function_pid) {
      shell_function_exited(status);
      break;
    }

    struct child *c = find_child(pid);
    if (c == nullptr) continue;  // not ours: inherited from whoever started us
    // Interrupted meanwhile: this job is settled as one stopped by the signal.
    if (!restarting_reaped_job) begin_pending_fatal_signal();

    DBF(DEBUG_JOBS,
        e.failed ? "Reaping losing child %p PID %s %s\n" : "Reaping winning child %p PID %s %s\n",
        static_cast<void *>(c), pid2str(c->pid), c->remote ? _(" (remote)") : "");
    if (c->sh_batch_file != nullptr) {
      DBF(DEBUG_JOBS, "Cleaning up temp batch file %s\n", c->sh_batch_file);
      remove(c->sh_batch_file);
      free(c->sh_batch_file);
      c->sh_batch_file = nullptr;
    }
    if (c->good_stdin) good_stdin_used = 0;

    enum job_outcome outcome = settle_ended_command(c, &e);
    if (outcome == jo_goes_on) continue;
    if (outcome == jo_ended && !handling_fatal_signal) notice_finished_file(c->file);
    recheck_child_targets(c);

    bool dontcare = c->dontcare;
    remove_child(c);

    if (!err && e.failed && !dontcare && !keep_going_flag && !handling_fatal_signal) die(2);

    block = 0;
  }
  check_fatal_signal();
}

// Drops the automatic variables of a file whose recipe has ended: nothing can see them
// any more, and they are the bulk of a large build's memory. The data-base listing of -p
// shows them, so they stay then.
static void drop_automatic_variables(struct file *file) {
  if (print_data_base_flag || file->variables == nullptr) return;
  static const char names[] = "<*@%+^?|";
  for (const char *n = names; *n != '\0'; ++n)
    undefine_variable_in_set(n, 1, o_automatic, file->variables->set);
  // A scope left empty goes too; a later need rebuilds it.
  release_file_variables(file);
}

void free_child(struct child *child) {
  if (timings_enabled) timings_job_done(child);
  output_finish(child);
  release_job_token(child);
  if (handling_fatal_signal) return;

  drop_automatic_variables(child->file);

  if (child->command_lines != nullptr) {
    for (unsigned int i = 0; i < child->file->cmds->ncommand_lines; ++i)
      free(child->command_lines[i]);
    free(child->command_lines);
  }
  if (child->environment != nullptr) {
    for (char **ep = child->environment; *ep != nullptr; ++ep) free(*ep);
    free(child->environment);
  }
  free(child);
}
