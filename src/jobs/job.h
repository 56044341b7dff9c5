// Jobs: starting recipe lines as child processes, reaping them, the job slots and the
// load limit; turning a line into an argument vector and executing it.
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
extern unsigned int jobserver_tokens;
extern unsigned int commands_started;
extern unsigned int dead_children;
extern int not_parallel;  // .NOTPARALLEL: one job at a time whatever -j says
// .NOTPARALLEL: from now on, one job at a time.
void forbid_parallel_jobs(void);
extern int job_fds[2];
extern int job_rfd;
extern unsigned int master_job_slots;
extern unsigned long job_counter;   // jobs started and not yet reaped, for the load estimate
extern int good_stdin_used;         // a running command holds our standard input
extern int bad_stdin;               // read end of a pipe without writer, or -1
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
void child_error(const char *target_name, int exit_code, int exit_sig, int coredump, int ignored);
int load_too_high(void);
void block_sigs(void);
void unblock_sigs(void);
// Makes unblock_sigs leave `sig` blocked from now on (while a fatal signal is handled).
void keep_signal_blocked(int sig);
const char *pid2str(pid_t pid);
void child_handler(int sig);
void job_noop(int sig);

// Remote execution hooks: nothing runs remotely in this system.
void remote_setup(void);
void remote_cleanup(void);
void block_remote_children(void);
void unblock_remote_children(void);
int start_remote_job_p(int first_p);
int start_remote_job(char **argv, char **envp, int stdin_fd, int *is_remote, pid_t *id_ptr,
                     int *used_stdin);
int remote_status(int *exit_code_ptr, int *signal_ptr, int *coredump_ptr, int block);
int remote_kill(pid_t id, int sig);

// Jobserver (token pipe shared with sub-makes).
// Start-up: adopts a parent's --jobserver-fds, or creates the token pipe for -j N.
// `restarted`: this process re-executed itself, so its warnings were given already.
void jobserver_setup(int restarted);
void set_child_handler_action_flags(int set_handler, int set_alarm);
// Waits until `c` may run: the free token, or one read from the pipe.
void acquire_job_token(struct child *c);
// Gives the child's token back: to the pipe unless it is the last one held.
void release_job_token(struct child *child);
void clean_jobserver(int status);
// Closes the private copy of the pipe's read end (safe in a signal handler): a token read
// waiting on it fails at once.
void close_token_reader(void);

// Command splitting and execution.
char **construct_command_argv(char *line, char **restp, struct file *file, int cmd_flags,
                              char **batch_file);
char **construct_command_argv_internal(char *line, char **restp, const char *shell,
                                       const char *shellflags, const char *ifs, int flags,
                                       char **batch_file);
int is_bourne_compatible_shell(const char *path);
// Translates the child's error formats ahead of a vfork, so the child only formats and writes.
void prepare_child_messages(void);
[[noreturn]] void child_execute_job(int stdin_fd, int stdout_fd, char **argv, char **envp);
[[noreturn]] void exec_command(char **argv, char **envp);
