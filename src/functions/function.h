// Built-in functions: the dispatch table, argument splitting and the calling
// convention, plus the substitution engines shared with the rest of the program.
#pragma once

#include <sys/types.h>

struct floc;

// One built-in function.  A handler appends its result at `output` (a position in
// the expansion buffer, through variable_buffer_output) and returns the new end.
struct function_table_entry {
  const char *name;
  unsigned char len;  // strlen(name)
  unsigned char minimum_args;
  unsigned char maximum_args;  // 0: no limit
  char expand_args;            // 1: arguments expanded before the call; 0: passed raw
  char *(*func_ptr)(char *output, char **argv, const char *fname);
};

// Creates the function table (done once at start-up; lookups do it lazily too).
void hash_init_function_table(void);
// The built-in function named at the start of s (a run of a-z and '-' followed
// by a blank, a tab or the end of s), or null.
const struct function_table_entry *lookup_function(const char *s);
// Runs the call whose opening bracket is at *stringp if it names a built-in;
// then *op is the new output end, *stringp is on the closing bracket and 1 is
// returned.  Returns 0, changing nothing, when the reference is no function call.
int handle_function(char **op, const char **stringp);
// The same in a text that ends at limit (or at its NUL when limit is null).
int handle_function_in(char **op, const char **stringp, const char *limit);
// The position that fatal errors raised during expansion report (the variable
// being expanded, else the makefile line being read; null when none).
const struct floc *expansion_floc(void);
// Checks the argument count of entry_p and calls its handler on argv (argc entries).
char *expand_builtin_function(char *o, int argc, char **argv,
                              const struct function_table_entry *entry_p);

// ---- Substitution engines (text.cc); also used by substitution references,
// static pattern rules, second expansion and search paths ----

// Writes text with every occurrence of subst (slen bytes) replaced by replace
// (rlen bytes); with by_word only occurrences that are whole words count.
char *subst_expand(char *o, const char *text, const char *subst, const char *replace,
                   unsigned int slen, unsigned int rlen, int by_word);
// Word-wise pattern substitution; the percent pointers point just past the '%'
// of pattern and replace, or are null when they have none.
char *patsubst_expand_pat(char *o, const char *text, const char *pattern, const char *replace,
                          const char *pattern_percent, const char *replace_percent);
// Same, finding the '%' of pattern and replace first (removing quoting backslashes in place).
char *patsubst_expand(char *o, const char *text, char *pattern, char *replace);
// 1 when str matches pattern; percent points at pattern's unquoted '%', or is
// null to have it searched for (in a private copy).
int pattern_matches(const char *pattern, const char *percent, const char *str);

// ---- File names (filename.cc) ----

// The names the wildcard patterns of line expand to, blank-separated, in a
// buffer reused by the next call.  line is modified (quoting backslashes).
char *string_glob(char *line);
// Absolute form of name, without consulting the file system, in apath (1024
// bytes); null when name is empty, too long or relative with no starting directory.
char *abspath(const char *name, char *apath);

// ---- Shell (shell.cc) ----

// Turns the newlines of buffer[0..*length) into blanks, drops CRs before them and
// the trailing newlines; updates *length and returns buffer.
char *fold_newlines(char *buffer, unsigned int *length);
