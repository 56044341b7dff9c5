// Remote execution hooks: nothing runs remotely in this system.
#pragma once

#include <sys/types.h>

// Declares hooks that are empty or return a fixed result, leaving every output argument unwritten.
void remote_setup(void);
void remote_cleanup(void);
void block_remote_children(void);
void unblock_remote_children(void);
int start_remote_job_p(int first_p);
int start_remote_job(char **argv, char **envp, int stdin_fd, int *is_remote, pid_t *id_ptr,
                     int *used_stdin);
// Returns -1 with errno ECHILD at once, even when `block` is nonzero.
int remote_status(int *exit_code_ptr, int *signal_ptr, int *coredump_ptr, int block);
int remote_kill(pid_t id, int sig);
