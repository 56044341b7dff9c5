// The globals that pass between the phases of a run, the single exit path `die`,
// the data base listing of -p and the SIGUSR1 trace toggle.
#include "driver/run.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "core/debug.h"
#include "core/strcache.h"
#include "driver/switches.h"
#include "driver/version.h"
#include "files/file.h"
#include "jobs/buildrec.h"
#include "jobs/job.h"
#include "jobs/jobserver.h"
#include "jobs/remote.h"
#include "rules/rule.h"
#include "search/dir.h"
#include "search/vpath.h"
#include "variables/variable.h"

// The processor part of the platform triple, fixed when the program is built.
#if defined(__x86_64__)
#define HOST_CPU "x86_64"
#elif defined(__aarch64__)
#define HOST_CPU "aarch64"
#elif defined(__i386__)
#define HOST_CPU "i686"
#elif defined(__arm__)
#define HOST_CPU "arm"
#elif defined(__powerpc64__)
#define HOST_CPU "powerpc64"
#elif defined(__riscv)
#define HOST_CPU "riscv64"
#else
#define HOST_CPU "unknown"
#endif

#if defined(__linux__)
#define HOST_OS "pc-linux-gnu"
#elif defined(__APPLE__)
#define HOST_OS "apple-darwin"
#elif defined(__FreeBSD__)
#define HOST_OS "unknown-freebsd"
#else
#define HOST_OS "unknown-unknown"
#endif

char *directory_before_chdir = nullptr;
struct stack_limit_rec stack_limit = {0, 0};
sigset_t fatal_signal_set;
struct variable *default_goal_var = nullptr;
struct dep *goals = nullptr, *lastgoal = nullptr;
int rebuilding_makefiles = 0;
char *stdin_nm = nullptr;
const char *version_string = "1.0";
const char *remote_description = nullptr;
const char *make_host = HOST_CPU "-" HOST_OS;

void die(int status) {
  // A fatal error raised during the clean-up below comes back here: just end.
  static int dying = 0;
  if (!dying) {
    dying = 1;
    if (print_version_flag) print_version();
    // Wait for the children still running; after an error they are not waited for
    // as successes.
    while (job_slots_used > 0) reap_children(1, status != 0);
    remote_cleanup();
    remove_intermediates(0);
    if (print_data_base_flag) print_data_base();
    verify_file_data_base();
    clean_jobserver(status);
    // Every job has ended, so every sub-make has added its part.
    build_record_finish();
    // The directory we started in: a core dump or profile output lands where the user is.
    if (directory_before_chdir != nullptr && chdir(directory_before_chdir) != 0) {
    }
    log_working_directory(0);
  }
  exit(status);
}

void print_data_base(void) {
  time_t when = time(nullptr);
  printf(_("\n# Make data base, printed on %s"), ctime(&when));
  print_variable_data_base();
  print_dir_data_base();
  print_rule_data_base();
  print_file_data_base();
  print_vpath_data_base();
  strcache_print_stats("#");
  when = time(nullptr);
  printf(_("\n# Finished Make data base on %s\n"), ctime(&when));
}

void debug_signal_handler(int sig) {
  (void) sig;
  set_debug_level(db_level ? 0 : DEBUG_BASIC);
}
