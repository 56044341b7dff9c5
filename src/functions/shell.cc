// The shell function: runs a command as a child whose standard output is a pipe,
// reads the output and yields it with its newlines folded into blanks.
#include "functions/shell.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/debug.h"
#include "core/fs.h"
#include "core/misc.h"
#include "driver/run.h"
#include "functions/function.h"
#include "jobs/exec.h"
#include "jobs/job.h"
#include "reader/read.h"
#include "variables/expand.h"

extern char **environ;

pid_t shell_function_pid = 0;
int shell_function_completed;

void shell_function_exited(int status) {
  shell_function_completed = WIFEXITED(status) && WEXITSTATUS(status) == 127 ? -1 : 1;
}

char *fold_newlines(char *buffer, unsigned int *length) {
  char *dst = buffer;
  char *last_nonnl = buffer - 1;
  buffer[*length] = '\0';
  for (const char *src = buffer; *src != '\0'; ++src) {
    if (src[0] == '\r' && src[1] == '\n') continue;
    if (*src == '\n') {
      *dst++ = ' ';
    } else {
      last_nonnl = dst;
      *dst++ = *src;
    }
  }
  *++last_nonnl = '\0';
  *length = last_nonnl - buffer;
  return buffer;
}

// Reads fd to its end into an allocated, NUL-terminated buffer; *lenp gets the length.
static char *read_all(int fd, unsigned int *lenp) {
  unsigned int maxlen = 200;
  unsigned int i = 0;
  char *buffer = static_cast<char *>(xmalloc(maxlen + 1));
  for (;;) {
    if (i == maxlen) {
      // Grow geometrically so that large outputs are not copied over and over.
      maxlen += maxlen < 512 ? 512 : maxlen;
      buffer = static_cast<char *>(xrealloc(buffer, maxlen + 1));
    }
    ssize_t cc = read(fd, &buffer[i], maxlen - i);
    if (cc < 0 && errno == EINTR) continue;
    if (cc <= 0) break;
    i += cc;
  }
  buffer[i] = '\0';
  *lenp = i;
  return buffer;
}

// Starts the command with its standard output on write_fd; returns the child's pid, or
// -1 when vfork fails. A function of its own, so that no variable of the caller is live
// across the vfork.
static pid_t start_shell_child(char **command_argv, char **envp, int write_fd) {
  fs_forget_statuses();  // the command may change any file
  pid_t pid = vfork();
  if (pid == 0) {
    if (stack_limit.current != 0) {
      struct rlimit rl;
      rl.rlim_cur = stack_limit.current;
      rl.rlim_max = stack_limit.maximum;
      setrlimit(RLIMIT_STACK, &rl);
    }
    child_execute_job(0, write_fd, command_argv, envp);
  }
  return pid;
}

char *func_shell(char *o, char **argv, const char *) {
  char *batch_filename = nullptr;
  char **command_argv = construct_command_argv(argv[0], nullptr, nullptr, 0, &batch_filename);
  if (command_argv == nullptr) return o;

  // The child gets the program's own environment, not a target's.
  char **envp = environ;

  // Prefix for system errors: the makefile position, when reading one.
  char error_prefix[512] = "";
  if (reading_file != nullptr && reading_file->filenm != nullptr)
    snprintf(error_prefix, sizeof error_prefix, "%s:%lu: ", reading_file->filenm,
             reading_file->lineno);

  int pipedes[2];
  if (pipe(pipedes) < 0) {
    perror_with_name(error_prefix, "pipe");
    free(command_argv[0]);
    free(command_argv);
    return o;
  }
  // Only the write end belongs to the child.
  fcntl(pipedes[0], F_SETFD, FD_CLOEXEC);

  pid_t pid = start_shell_child(command_argv, envp, pipedes[1]);
  if (pid < 0) {
    perror_with_name(error_prefix, "fork");
    close(pipedes[0]);
    close(pipedes[1]);
    free(command_argv[0]);
    free(command_argv);
    return o;
  }
  shell_function_pid = pid;
  shell_function_completed = 0;
  free(command_argv[0]);
  free(command_argv);
  close(pipedes[1]);

  unsigned int len;
  char *buffer = read_all(pipedes[0], &len);
  close(pipedes[0]);

  while (shell_function_completed == 0) reap_children(1, 0);

  if (batch_filename != nullptr) {
    DB(DEBUG_VERBOSE, (_("Cleaning up temporary batch file %s\n"), batch_filename));
    remove(batch_filename);
    free(batch_filename);
  }
  shell_function_pid = 0;

  if (shell_function_completed == -1) {
    // The command could not be run: its output is the shell's complaint.
    fputs(buffer, stderr);
    fflush(stderr);
  } else {
    fold_newlines(buffer, &len);
    o = variable_buffer_output(o, buffer, len);
  }
  free(buffer);
  return o;
}
