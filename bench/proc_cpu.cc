// A stand-in for a program on PATH that measures it: runs $PROC_CPU_REAL with the same
// arguments (argv[0] included, so a make started as `make` still starts its sub-makes
// as `make`, through this stand-in again) and, once it has ended, appends one line to
// $PROC_CPU_LOG: its own CPU time in nanoseconds (user and system, without its
// children's: the scheduler's total from /proc/PID/schedstat, read while the process
// is a zombie), its minor page faults, then its arguments. The exit status is passed on.
//
// Used by cmake_bench.py for the CPU time of each of our make processes in a no-op;
// runnable by hand:
//   PROC_CPU_REAL=/path/to/make PROC_CPU_LOG=/tmp/log PATH=<dir holding this as make>:$PATH make
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

// The text of /proc/PID/NAME, or an empty string.
static std::string proc_text(pid_t pid, const char *name) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/%s", static_cast<int>(pid), name);
  std::string text;
  int fd = open(path, O_RDONLY);
  if (fd < 0) return text;
  char buf[1024];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fd);
  return text;
}

int main(int argc, char **argv) {
  const char *real = getenv("PROC_CPU_REAL");
  const char *log = getenv("PROC_CPU_LOG");
  if (real == nullptr || log == nullptr) {
    fprintf(stderr, "proc_cpu: PROC_CPU_REAL and PROC_CPU_LOG must be set\n");
    return 127;
  }
  pid_t pid = fork();
  if (pid < 0) {
    perror("proc_cpu: fork");
    return 127;
  }
  if (pid == 0) {
    execv(real, argv);
    perror(real);
    _exit(127);
  }
  // Signals meant for the job reach the child as well (same process group); this
  // process only waits.
  signal(SIGINT, SIG_IGN);
  signal(SIGQUIT, SIG_IGN);
  siginfo_t info;
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
    perror("proc_cpu: waitid");
    return 127;
  }
  unsigned long long cpu_ns = strtoull(proc_text(pid, "schedstat").c_str(), nullptr, 10);
  // Field 10 of /proc/PID/stat (after the parenthesised name) is minflt.
  std::string stat = proc_text(pid, "stat");
  unsigned long long minflt = 0;
  size_t close_paren = stat.rfind(')');
  if (close_paren != std::string::npos) {
    const char *p = stat.c_str() + close_paren + 1;
    for (int field = 3; field <= 10 && *p != '\0'; ++field) {
      while (*p == ' ') ++p;
      if (field == 10) minflt = strtoull(p, nullptr, 10);
      while (*p != ' ' && *p != '\0') ++p;
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);

  std::string line = std::to_string(cpu_ns) + " " + std::to_string(minflt);
  for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
  line += '\n';
  int out = open(log, O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (out >= 0) {
    if (write(out, line.data(), line.size()) < 0) perror(log);
    close(out);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}
