// Command-line switches: the switch table, decoding of the command line and of MAKEFLAGS,
// command-line variable definitions, and rebuilding MAKEFLAGS/MFLAGS for sub-makes.
#pragma once

#include <string>
#include <vector>

#include "variables/variable.h"

// A growable list of strings, null-terminated after the last entry.
struct stringlist {
  const char **list;
  unsigned int idx;  // number of entries
  unsigned int max;  // allocated entries
};

// A variable defined by a command-line word; newest first.
struct command_variable {
  struct command_variable *next;
  struct variable *variable;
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
extern int explain_flag;  // --explain: say why each recipe runs
extern struct stringlist *output_sync_option;  // -O/--output-sync types given, last wins
// The -I list is `include_dirs_switch`: `include_directories` is the reader's search path.
extern struct stringlist *makefiles, *directories, *include_dirs_switch, *old_files, *new_files,
    *eval_strings;
// Extensions: --timings=FILE, --compile-commands[=FILE], and the build record they share
// with sub-makes ("PID:PATH", set by the make that made the record).
extern struct stringlist *timings_files, *compile_commands_files, *build_record_switch;
// Adds value to the build-record switch, so that MAKEFLAGS passes it on.
void set_build_record_switch(const char *value);

// Builds the getopt_long tables from the switch table, once.
void init_switches(void);
// Decodes an argument vector; env is nonzero when it was made from MAKEFLAGS.
void decode_switches(int argc, char **argv, int env);
// Decodes the switch words of the variable named by the first len bytes of envar.
void decode_env_switches(const char *envar, unsigned int len);
// A word that is not a switch: a command-line variable definition or (env == 0) a goal.
void handle_non_switch_argument(const char *arg, int env);
// Interned, normalised form of a file name given on the command line.
const char *expand_command_line_file(const char *name);
// Computes db_level from -d and the --debug words.
void decode_debug_flags(void);
// Writes in at out with "$" doubled and blanks/backslashes escaped; returns the end (no NUL).
char *quote_for_env(char *out, const char *in);
// in quoted with quote_for_env, as a string.
std::string quoted_for_env(const char *in);
// Redefines MFLAGS and MAKEFLAGS from the switches; returns MAKEFLAGS' value.
const char *define_makeflags(int all, int makefile);

// The MAKEFLAGS text define_makeflags would define, with the MFLAGS text stored in *mflags.
std::string makeflags_text(int all, int makefile, std::string *mflags);
// Splits a MAKEFLAGS value into words: blanks separate, a backslash takes the next
// character literally, trailing blanks give a final empty word.
std::vector<std::string> split_env_switch_words(const char *value);
