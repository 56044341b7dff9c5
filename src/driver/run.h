// Process-wide state of one run and its single exit path.
#pragma once

#include <signal.h>
#include <stdint.h>

#include "core/misc.h"

struct dep;
struct file;
struct variable;

// A resource limit as read at start-up: current and maximum value.
struct stack_limit_rec {
  uint64_t current, maximum;
};

extern char *directory_before_chdir;        // working directory before any -C, or null
extern struct stack_limit_rec stack_limit;  // current 0: the stack limit was not raised
extern sigset_t fatal_signal_set;           // signals handled by fatal_error_signal
extern struct variable *default_goal_var;   // ".DEFAULT_GOAL"
extern struct dep *goals, *lastgoal;        // command-line goals in order, or the default goal
extern int rebuilding_makefiles;            // 1 while the makefiles themselves are updated
extern char *stdin_nm;                      // temporary copy of a makefile read from stdin
extern const char *version_string;
extern const char *remote_description;
extern const char *make_host;  // platform triple the program was built for

// Ends the run with status after waiting for jobs, cleaning up and printing -p.
[[noreturn]] void die(int status);
// The data base listing of -p on standard output.
void print_data_base(void);
// SIGUSR1: toggles the basic debug trace.
void debug_signal_handler(int sig);

// The makefile-remaking phase: brings the makefiles that were read up to date and
// re-executes the program when one changed.  May empty *makefiles_read; returns the
// makefile status (0, or 2 when a makefile could not be remade).
int update_makefiles(struct dep **makefiles_read, unsigned int *restarts, char **argv);
