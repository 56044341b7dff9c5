// Weak placeholders for what the run sequence calls in modules still being written;
// each real (strong) definition overrides its placeholder at link time.
#include <signal.h>
#include <stdlib.h>

#include "driver/run.h"
#include "files/file.h"
#include "jobs/commands.h"
#include "jobs/job.h"
#include "reader/read.h"

// ---- Reader (replaced by the reader helper: src/reader/) ----
__attribute__((weak)) const struct floc *reading_file = nullptr;
__attribute__((weak)) int posix_pedantic = 0;
// No makefile is read yet.
__attribute__((weak)) struct dep *read_all_makefiles(const char **) { return nullptr; }
__attribute__((weak)) void eval_buffer(char *) { abort(); }
__attribute__((weak)) void construct_include_path(const char **) {}
__attribute__((weak)) char *tilde_expand(const char *) { return nullptr; }

// ---- Jobs (replaced by the jobs helper: src/jobs/) ----
__attribute__((weak)) unsigned int job_slots_used = 0;
__attribute__((weak)) void reap_children(int, int) {}
__attribute__((weak)) void remote_setup(void) {}
__attribute__((weak)) void remote_cleanup(void) {}
__attribute__((weak)) void child_handler(int) {}
__attribute__((weak)) void fatal_error_signal(int sig) {
  signal(sig, SIG_DFL);
  raise(sig);
}
// The jobserver is not built yet: -j N runs without one.
__attribute__((weak)) void jobserver_setup(void) {}
__attribute__((weak)) void clean_jobserver(int) {}

// ---- Makefile remaking (the driver's own, still to come) ----
__attribute__((weak)) int update_makefiles(struct dep **, unsigned int *, char **) { return 0; }
