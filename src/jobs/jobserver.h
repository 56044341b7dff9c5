// The jobserver: the token pipe shared with sub-makes, which bounds the jobs of the
// whole recursive build.
#pragma once

struct child;

extern unsigned int jobserver_tokens;  // held, one per running job; the first is the free one
extern int job_fds[2];                 // the token pipe: read end, write end; -1 when there is none
extern int job_rfd;                    // read-end copy for the token wait; SIGCHLD closes it
extern unsigned int master_job_slots;  // -j of the make that made the pipe; 0 in a client

// Start-up: adopts a parent's --jobserver-fds, or creates the token pipe for -j N.
// `restarted`: this process re-executed itself, so its warnings were given already.
void jobserver_setup(int restarted);
void set_child_handler_action_flags(int set_handler, int set_alarm);
// Waits until `c` may run: the free token, or one read from the pipe.
void acquire_job_token(struct child *c);
// Gives the child's token back: to the pipe unless it is the last one held.
void release_job_token(struct child *child);
// Counts the token a job now holds: the free one or one acquire_job_token read.
void hold_job_token(void);
void clean_jobserver(int status);
// Closes the private copy of the pipe's read end (safe in a signal handler): a token read
// waiting on it fails at once.
void close_token_reader(void);
