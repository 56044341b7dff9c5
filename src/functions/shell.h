// The shell function: runs a command during expansion and yields its output.
#pragma once

#include <sys/types.h>

// State of a running $(shell ...) child, shared with the child reaper.
extern pid_t shell_function_pid;      // 0 when none runs
extern int shell_function_completed;  // 0 running, -1 exited with 127, 1 otherwise

// For the child reaper: the $(shell ...) child ended with wait status `status`.
void shell_function_exited(int status);

char *func_shell(char *o, char **argv, const char *funcname);
