// Helpers shared by the function tests: one-time set-up of the tables, defining
// variables, and running an expansion that is expected to end the program.
#pragma once

#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "core/strcache.h"
#include "files/file.h"
#include "functions/function.h"
#include "reader/read.h"
#include "search/dir.h"
#include "variables/expand.h"
#include "variables/variable.h"

namespace functest {

// Creates the tables expansion needs (variables, strings, files, directories,
// functions) once per process.
inline void init_tables() {
  static bool done = false;
  if (done) return;
  done = true;
  init_hash_global_variable_set();
  strcache_init();
  init_hash_files();
  hash_init_directories();
  hash_init_function_table();
}

// Defines name in the global set (origin o_file unless given).
inline void define(const char *name, const char *value, bool recursive = true,
                   variable_origin origin = o_file) {
  define_variable_in_set(name, strlen(name), value, origin, recursive, nullptr, nullptr);
}

inline std::string expand(const char *text) { return variable_expand(text); }

// The exit status and standard error of a child that expands text.
struct outcome {
  int status;  // exit status, or -1 when the child did not exit normally
  std::string err;
};

inline outcome expand_in_child(const char *text) {
  int fds[2];
  if (pipe(fds) != 0) return {-1, "pipe failed"};
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    variable_expand(text);
    _exit(0);
  }
  close(fds[1]);
  std::string err;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) err.append(buf, n);
  close(fds[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  return {WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1, err};
}

// Makes `reading_file` point at a fixed makefile position while alive.
struct reading_at {
  floc where;
  const floc *saved;
  reading_at(const char *file, unsigned long line) : where{file, line}, saved(reading_file) {
    reading_file = &where;
  }
  ~reading_at() { reading_file = saved; }
};

}  // namespace functest
