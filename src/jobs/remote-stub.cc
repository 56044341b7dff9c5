// Remote execution hooks. Every job runs locally in this system, so the hooks do nothing,
// never take a job and report failure when asked about one.
#include "jobs/remote.h"

#include <errno.h>

#include "jobs/job.h"

void remote_setup(void) {}
void remote_cleanup(void) {}
void block_remote_children(void) {}
void unblock_remote_children(void) {}

// 0: never run a job remotely.
int start_remote_job_p(int first_p) {
  (void) first_p;
  return 0;
}

// -1: a remote job cannot be started.
int start_remote_job(char **argv, char **envp, int stdin_fd, int *is_remote, pid_t *id_ptr,
                     int *used_stdin) {
  (void) argv, (void) envp, (void) stdin_fd, (void) is_remote, (void) id_ptr, (void) used_stdin;
  return -1;
}

// -1 with "no child processes": there is never a remote child to report on.
int remote_status(int *exit_code_ptr, int *signal_ptr, int *coredump_ptr, int block) {
  (void) exit_code_ptr, (void) signal_ptr, (void) coredump_ptr, (void) block;
  errno = ECHILD;
  return -1;
}

int remote_kill(pid_t id, int sig) {
  (void) id, (void) sig;
  return -1;
}
