// File-name functions: taking names apart, adding prefixes and suffixes, and the
// ones that consult the file system (wildcard, realpath, abspath).
#pragma once

char *func_notdir_suffix(char *o, char **argv, const char *funcname);
char *func_basename_dir(char *o, char **argv, const char *funcname);
char *func_addsuffix_addprefix(char *o, char **argv, const char *funcname);
char *func_wildcard(char *o, char **argv, const char *funcname);
char *func_realpath(char *o, char **argv, const char *funcname);
char *func_abspath(char *o, char **argv, const char *funcname);
