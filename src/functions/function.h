// Built-in functions: the dispatch table, argument splitting and the handlers.
#pragma once

#include <sys/types.h>

struct function_table_entry {
  const char *name;
  unsigned char len;
  unsigned char minimum_args;
  unsigned char maximum_args;  // 0: no limit
  char expand_args;
  char *(*func_ptr)(char *output, char **argv, const char *fname);
};

extern pid_t shell_function_pid;
extern int shell_function_completed;

void hash_init_function_table(void);
const struct function_table_entry *lookup_function(const char *s);
int handle_function(char **op, const char **stringp);

// Shared substitution engines (also used by substitution references and static patterns).
char *subst_expand(char *o, const char *text, const char *subst, const char *replace,
                   unsigned int slen, unsigned int rlen, int by_word);
char *patsubst_expand_pat(char *o, const char *text, const char *pattern, const char *replace,
                          const char *pattern_percent, const char *replace_percent);
char *patsubst_expand(char *o, const char *text, char *pattern, char *replace);
int pattern_matches(const char *pattern, const char *percent, const char *str);

char *string_glob(char *line);
char *abspath(const char *name, char *apath);
char *fold_newlines(char *buffer, unsigned int *length);
