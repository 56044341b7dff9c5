// Fatal signals: stopping the children, deleting the targets their recipes may have left
// half-made, removing intermediate files, then dying of the same signal.
#pragma once

#include <signal.h>

struct child;
struct file;

extern int handling_fatal_signal;  // 1 once the work of a fatal signal has begun
// Set by the handler: the signal whose work the main flow still has to do.
extern volatile sig_atomic_t fatal_signal_pending;
// The handler of the fatal signals: does the minimum and leaves the work to the main flow
// when jobs exist (it finishes itself when none does).
void fatal_error_signal(int sig);
// Called just before the program dies of a fatal signal, when set (the run sequence
// removes its copy of a makefile read from standard input there).
extern void (*fatal_signal_cleanup)(void);
// Called where the job list is consistent: finishes a pending fatal signal (no return then).
void handle_pending_fatal_signal(void);
// Starts handling a pending fatal signal (deleting the running jobs' targets) without
// waiting for the children; for the reaper, which has just collected one of them.
void begin_pending_fatal_signal(void);
// While a fatal signal is handled: deletes the targets of a job just collected, if the
// job changed them after they were first looked at.
void recheck_child_targets(struct child *child);
void delete_child_targets(struct child *child);
void delete_target(struct file *file, const char *on_behalf_of);
