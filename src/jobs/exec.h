// Running one recipe line: turning it into an argument vector (directly, or through the
// shell) and executing it in the child.
#pragma once

struct file;

char **construct_command_argv(char *line, char **restp, struct file *file, int cmd_flags,
                              char **batch_file);
char **construct_command_argv_internal(char *line, char **restp, const char *shell,
                                       const char *shellflags, const char *ifs, int flags,
                                       char **batch_file);
int is_bourne_compatible_shell(const char *path);
// Translates the child's error formats ahead of a vfork, so the child only formats and writes.
void prepare_child_messages(void);
[[noreturn]] void child_execute_job(int stdin_fd, int stdout_fd, char **argv, char **envp);
[[noreturn]] void exec_command(char **argv, char **envp);
