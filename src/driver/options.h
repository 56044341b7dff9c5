// Command-line switches: the switch table, decoding of the command line and of MAKEFLAGS,
// command-line variable definitions, and rebuilding MAKEFLAGS/MFLAGS for sub-makes.
#pragma once

#include <string>
#include <vector>

struct variable;

// A variable defined by a command-line word; newest first.
struct command_variable {
  struct command_variable *next;
  struct variable *variable;
};

extern struct command_variable *command_variables;

// Builds the getopt_long tables from the switch table, once.
void init_switches(void);
// How the short switch c takes its argument: 0 not at all (or c is no switch), 1 required,
// 2 optional.
int short_switch_argument(char c);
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
