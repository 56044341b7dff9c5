// Process-wide state of one run and its single exit path.
#pragma once

#include <signal.h>
#include <stdint.h>

#include "core/misc.h"

struct dep;
struct file;
struct variable;

struct stack_limit_rec {
  uint64_t current, maximum;
};

extern const char *program;
extern unsigned int makelevel;
extern char *directory_before_chdir;
extern char *starting_directory;
extern struct stack_limit_rec stack_limit;
extern sigset_t fatal_signal_set;
extern struct variable *default_goal_var;
extern struct dep *goals, *lastgoal;
extern int rebuilding_makefiles;
extern char *stdin_nm;
extern const char *version_string;
extern const char *remote_description;
extern const char *make_host;

[[noreturn]] void die(int status);
void print_data_base(void);
void debug_signal_handler(int sig);
