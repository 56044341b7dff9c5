// Weak placeholders for what the file database and the update decision use from
// modules still being written; each real (strong) definition overrides its
// placeholder at link time.
#include "files/file.h"
#include "jobs/job.h"

// ---- Reader (replaced by the reader helper: src/reader/, set by .SECONDEXPANSION) ----
__attribute__((weak)) int second_expansion = 0;

// ---- Jobs (replaced by the jobs helper: src/jobs/) ----
__attribute__((weak)) unsigned int commands_started = 0;
__attribute__((weak)) int not_parallel = 0;
// No job is ever queued or running until the job machinery exists.
__attribute__((weak)) void start_waiting_jobs(void) {}
__attribute__((weak)) void reap_children(int, int) {}
