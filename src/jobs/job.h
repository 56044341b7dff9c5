// Jobs: starting recipe lines as child processes, reaping them, the job slots and the
// load limit.
#pragma once

#include <sys/types.h>

#include "jobs/output.h"

struct file;

// One job: the remaining lines of one file's recipe.
struct child {
  struct child *next;         // next in `children` or `waiting_jobs`
  struct file *file;          // the target whose recipe this is
  char **environment;         // built on first start; owned
  char **command_lines;       // the expanded recipe lines; owned
  unsigned int command_line;  // index of the next line to take
  char *command_ptr;          // rest of the current line still to run
  pid_t pid;                  // the process running the current line; 0 before it starts
  char *sh_batch_file;        // temporary script the line runs from, removed when it ends; or null
  unsigned int remote : 1;    // started through the remote hooks (never in this system)
  unsigned int noerror : 1;   // the current line's failure is ignored (-, -i, .IGNORE)
  unsigned int good_stdin : 1;  // the current line holds our standard input
  unsigned int deleted : 1;     // its targets were dealt with after a fatal signal (once only)
  unsigned int dontcare : 1;    // copied from its file: a failure is neither reported nor fatal
  struct child_output output;   // where its output is held (-O)
};

extern struct child *children;
extern struct child *waiting_jobs;
extern unsigned int job_slots_used;
extern unsigned int commands_started;  // recipes started (or targets touched) in this run
// Counts a target whose update did the work of a recipe without running one (-t).
void count_command_started(void);
extern unsigned int dead_children;
extern int not_parallel;  // .NOTPARALLEL: one job at a time whatever -j says
// .NOTPARALLEL: from now on, one job at a time.
void forbid_parallel_jobs(void);
extern unsigned long job_counter;  // jobs started and not yet reaped, for the load estimate
extern int good_stdin_used;        // a running command holds our standard input
extern int bad_stdin;              // read end of a pipe without writer, or -1
// The load average reader (getloadavg); replaceable so the load limit can be tested.
extern int (*load_average_source)(double *loadavg, int nelem);

void new_job(struct file *file);
int job_next_command(struct child *child);
void start_job_command(struct child *child);
int start_waiting_job(struct child *c);
void start_waiting_jobs(void);
// Collects the children that have ended and goes on with their jobs (the next line, or
// the end of the target); with block, first waits until one ends (if any runs).
// err: the run is already ending for an error, so the first blocking wait says
// "Waiting for unfinished jobs" and a failed job does not end the run itself.
void reap_children(int block, int err);
void free_child(struct child *child);
// Makes the next failure look up .DELETE_ON_ERROR again (it is looked up once per run),
// for a test that builds a new file table.
void forget_delete_on_error(void);
void child_error(const char *target_name, int exit_code, int exit_sig, int coredump, int ignored);
int load_too_high(void);
void block_sigs(void);
void unblock_sigs(void);
// Makes unblock_sigs leave `sig` blocked from now on (while a fatal signal is handled).
void keep_signal_blocked(int sig);
// Whether a fatal signal that arrived may be handled now: not while reaping starts the
// next command of a job whose process it has already collected.
bool fatal_signal_may_be_handled(void);
const char *pid2str(pid_t pid);
void child_handler(int sig);
void job_noop(int sig);
