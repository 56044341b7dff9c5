// The shell function: runs a command during expansion and yields its output.
#pragma once

char *func_shell(char *o, char **argv, const char *funcname);
