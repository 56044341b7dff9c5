// Command-line switches: the switch table, decoding of the command line and of MAKEFLAGS,
// command-line variable definitions, and rebuilding MAKEFLAGS/MFLAGS for sub-makes.
#pragma once

#include "variables/variable.h"

// A growable list of strings, null-terminated after the last entry.
struct stringlist {
  const char **list;
  unsigned int idx;
  unsigned int max;
};

// A variable defined by a command-line word; newest first.
struct command_variable {
  struct command_variable *next;
  struct variable variable;
};

extern struct command_variable *command_variables;

// Switch-bound globals.
extern int always_make_set, always_make_flag;
extern int debug_flag;
extern struct stringlist *db_flags;
extern int env_overrides;
extern int print_usage_flag;
extern int ignore_errors_flag;
extern unsigned int job_slots;
extern unsigned int default_job_slots;
extern unsigned int inf_jobs;
extern struct stringlist *jobserver_fds;
extern int keep_going_flag, default_keep_going_flag;
extern double max_load_average, default_load_average;
extern int check_symlink_flag;
extern int just_print_flag;
extern int print_data_base_flag;
extern int question_flag;
extern int no_builtin_rules_flag;
extern int no_builtin_variables_flag;
extern int silent_flag;
extern int touch_flag;
extern int print_version_flag;
extern struct stringlist *verbosity_flags;
extern int print_directory_flag;
extern int inhibit_print_directory_flag;
extern int warn_undefined_variables_flag;
extern struct stringlist *makefiles, *directories, *include_dirs_switch, *old_files, *new_files,
    *eval_strings;

void init_switches(void);
void decode_switches(int argc, char **argv, int env);
void decode_env_switches(const char *envar, unsigned int len);
void handle_non_switch_argument(const char *arg, int env);
const char *expand_command_line_file(const char *name);
void decode_debug_flags(void);
char *quote_for_env(char *out, const char *in);
const char *define_makeflags(int all, int makefile);
void print_usage(int bad);
void print_version(void);
