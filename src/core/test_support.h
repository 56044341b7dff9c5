// Scaffolding the unit tests share: output capture, a fresh file table, death
// tests that re-run the binary, fatal cases run in a forked child, scratch
// directories. Header-only: only the unit-test binary includes it.
#pragma once

#include <gtest/gtest.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/hash.h"
#include "core/strcache.h"
#include "files/file.h"
#include "search/dir.h"
#include "variables/expand.h"

namespace testsupport {

// Standard output and error captured by GoogleTest; a test file writes
// `using namespace testsupport;` to call them unqualified.
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Starts an empty file table; earlier ones stay reachable (no leak reports).
inline void fresh_file_table() {
  static auto *old_tables = new std::vector<struct hash_table>;  // never destroyed
  if (files.ht_vec != nullptr) old_tables->push_back(files);
  init_hash_files();
}

// A fresh string cache and file table, and the directory cache set up once for the
// whole test binary (it remembers directories by name: each test uses its own).
inline void fresh_search_tables() {
  strcache_init();
  fresh_file_table();
  static bool dirs_ready = false;
  if (!dirs_ready) hash_init_directories();
  dirs_ready = true;
}

// Expands text in the current variable scope.
inline std::string expand(const char *text) { return variable_expand(text); }

// Death tests re-run the test binary for just that test, so the child holds
// only that test's memory when the leak checker looks at it.
class DeathStyle {
 public:
  DeathStyle() : saved_(GTEST_FLAG_GET(death_test_style)) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
  ~DeathStyle() { GTEST_FLAG_SET(death_test_style, saved_); }

 private:
  std::string saved_;
};

// The exit status and standard error of a child process.
struct outcome {
  int status;  // exit status, or -1 when the child did not exit normally
  std::string err;
};

// Runs body in a forked child whose standard error is collected; a body that
// returns ends the child with status 0.
template <typename Body>
outcome run_in_child(Body body) {
  int fds[2];
  if (pipe(fds) != 0) return {-1, "pipe failed"};
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    body();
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

// A fresh directory under /tmp, made current by enter() until leave() goes back
// and removes it with everything in it.
struct scratch_dir {
  std::string path;
  char old_cwd[PATH_MAX] = {};

  // Makes a directory from tmpl (ending in XXXXXX) and enters it; false on failure.
  [[nodiscard]] bool enter(const char *tmpl) {
    std::string name = tmpl;
    if (mkdtemp(name.data()) == nullptr) return false;
    path = name;
    return getcwd(old_cwd, sizeof old_cwd) == old_cwd && chdir(path.c_str()) == 0;
  }
  // Returns to the directory enter() left and removes this one; false on failure.
  [[nodiscard]] bool leave() {
    if (chdir(old_cwd) != 0) return false;
    std::string cmd = "rm -rf '" + path + "'";
    return system(cmd.c_str()) == 0;
  }
};

}  // namespace testsupport
