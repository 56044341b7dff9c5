// Text functions of the makefile language: word selection, substitution,
// filtering and sorting.  Handlers follow the convention of function.h.
#pragma once

// The six white-space characters that strip, if, and, or and call trim.
inline bool is_white(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char *func_subst(char *o, char **argv, const char *funcname);
char *func_patsubst(char *o, char **argv, const char *funcname);
char *func_strip(char *o, char **argv, const char *funcname);
char *func_findstring(char *o, char **argv, const char *funcname);
char *func_filter_filterout(char *o, char **argv, const char *funcname);
char *func_sort(char *o, char **argv, const char *funcname);
char *func_word(char *o, char **argv, const char *funcname);
char *func_wordlist(char *o, char **argv, const char *funcname);
char *func_words(char *o, char **argv, const char *funcname);
char *func_firstword(char *o, char **argv, const char *funcname);
char *func_lastword(char *o, char **argv, const char *funcname);
char *func_join(char *o, char **argv, const char *funcname);
