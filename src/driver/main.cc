// The program's entry point: the run sequence from start-up to exit, one step per
// helper below, in the order the steps depend on each other.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "core/debug.h"
#include "core/misc.h"
#include "core/strcache.h"
#include "driver/locale.h"
#include "driver/options.h"
#include "driver/run.h"
#include "driver/switches.h"
#include "driver/version.h"
#include "files/file.h"
#include "functions/function.h"
#include "jobs/buildrec.h"
#include "jobs/commands.h"
#include "jobs/job.h"
#include "jobs/jobserver.h"
#include "jobs/output.h"
#include "jobs/remote.h"
#include "jobs/signals.h"
#include "reader/nameseq.h"
#include "reader/read.h"
#include "reader/readline.h"
#include "remake/remake.h"
#include "rules/rule.h"
#include "search/dir.h"
#include "search/vpath.h"
#include "variables/environment.h"
#include "variables/expand.h"
#include "variables/variable.h"

#define CURRENT_DIRECTORY_SIZE 1024

// The working directory: at start-up, then after the -C changes.
static char current_directory[CURRENT_DIRECTORY_SIZE];

// Defines name in the global set.
static struct variable *define_global(const char *name, const char *value,
                                      enum variable_origin origin, int recursive) {
  return define_variable_in_set(name, static_cast<unsigned int>(strlen(name)), value, origin,
                                recursive, &global_variable_set, NILF);
}

// A standard descriptor that is closed at start-up would be taken by the next file or
// pipe opened (the jobserver's, say): messages and recipe output would land in it and
// recipes would read from it.  Each closed one is opened on /dev/null instead.
static void open_closed_standard_descriptors(void) {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower ones are open, so the lowest free descriptor is fd itself.
    int nfd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (nfd > fd) {
      dup2(nfd, fd);
      close(nfd);
    }
  }
}

// Raises the stack limit to its maximum, remembering the old one for recipes.
static void raise_stack_limit(void) {
  struct rlimit rlim;
  stack_limit.current = 0;
  if (getrlimit(RLIMIT_STACK, &rlim) == 0 && rlim.rlim_cur > 0 && rlim.rlim_cur < rlim.rlim_max) {
    stack_limit.current = rlim.rlim_cur;
    stack_limit.maximum = rlim.rlim_max;
    rlim.rlim_cur = rlim.rlim_max;
    setrlimit(RLIMIT_STACK, &rlim);
  }
}

static void setup_locale(char **envp) {
  set_environment_locale(envp);
  bindtextdomain("make", "/usr/local/share/locale");
  textdomain("make");
}

// The fatal signals get their handler, except those the caller told us to ignore.
static void install_fatal_signal_handlers(void) {
  static const int fatal_signals[] = {SIGHUP, SIGQUIT, SIGINT, SIGTERM, SIGXCPU, SIGXFSZ};
  sigemptyset(&fatal_signal_set);
  for (int sig : fatal_signals) {
    if (signal(sig, fatal_error_signal) == SIG_IGN)
      signal(sig, SIG_IGN);
    else
      sigaddset(&fatal_signal_set, sig);
  }
  signal(SIGCHLD, SIG_DFL);
}

static void make_stdout_line_buffered(void) {
  static char buf[1024];
  setvbuf(stdout, buf, _IOLBF, sizeof buf);
}

// The message prefix: the last component of argv[0], or "make".
static void set_program_name(char **argv) {
  if (argv[0] == nullptr) argv[0] = const_cast<char *>("");
  const char *slash = strrchr(argv[0], '/');
  const char *name = slash != nullptr ? slash + 1 : argv[0];
  set_program(*name == '\0' ? "make" : name);
}

static void initialize_global_hash_tables(void) {
  init_hash_global_variable_set();
  strcache_init();
  init_hash_files();
  hash_init_directories();
  hash_init_function_table();
}

static void read_start_directory(void) {
  if (getcwd(current_directory, CURRENT_DIRECTORY_SIZE) == nullptr) {
    perror_with_name("getcwd", "");
    current_directory[0] = '\0';
    directory_before_chdir = nullptr;
  } else {
    directory_before_chdir = xstrdup(current_directory);
  }
}

static void define_special_variables(void) {
  define_global(".VARIABLES", "", o_default, 0)->special = 1;
  define_global(".RECIPEPREFIX", "", o_default, 0)->special = 1;
  define_global(".SHELLFLAGS", "-c", o_default, 0);
  define_global(".FEATURES",
                "target-specific order-only second-expansion else-if shortest-stem undefine "
                "archives jobserver check-symlink",
                o_default, 0);
}

// Every environment entry becomes a recursive, exported variable; returns MAKE_RESTARTS.
static unsigned int import_environment(char **envp) {
  unsigned int restarts = 0;
  for (char **ep = envp; *ep != nullptr; ++ep) {
    const char *eq = strchr(*ep, '=');
    // An entry without "=" (or without a name) cannot name a variable.
    if (eq == nullptr || eq == *ep) continue;
    const std::string name(*ep, static_cast<size_t>(eq - *ep));
    struct variable *v =
        define_variable_in_set(name.c_str(), static_cast<unsigned int>(name.size()), eq + 1, o_env,
                               1, &global_variable_set, NILF);
    v->export_ = v_export;
    if (name == "SHELL") {
      // Recipes use the makefile's SHELL, never the user's.
      v->export_ = v_noexport;
      set_environment_shell(eq + 1);
    } else if (name == "MAKE_RESTARTS") {
      v->export_ = v_noexport;
      restarts = static_cast<unsigned int>(strtoul(eq + 1, nullptr, 10));
    }
  }
  return restarts;
}

static void print_version_if_asked(void) {
  if (print_version_flag || print_data_base_flag || db_level) print_version();
  if (print_version_flag) die(0);
}

// A relative program path with a directory part stays usable after -C.
static void absolutize_program_path(char **argv) {
  if (current_directory[0] != '\0' && argv[0][0] != '/' && strchr(argv[0], '/') != nullptr)
    argv[0] = xstrdup(concat(3, current_directory, "/", argv[0]));
}

// The command-line definitions, most recent first, as one text sub-makes can re-read.
static void define_command_line_variables(void) {
  if (command_variables == nullptr) return;
  std::string text;
  for (struct command_variable *cv = command_variables; cv != nullptr; cv = cv->next) {
    const struct variable *v = cv->variable;
    if (!text.empty()) text += ' ';
    text += quoted_for_env(v->name);
    text += v->recursive ? "=" : ":=";
    text += quoted_for_env(v->value);
  }
  define_global("-*-command-variables-*-", text.c_str(), o_automatic, 0);
  define_global("MAKEOVERRIDES", "${-*-command-variables-*-}", o_env, 1);
}

static void change_directories(void) {
  if (directories == nullptr) return;
  for (unsigned int i = 0; i < directories->idx; ++i)
    if (chdir(directories->list[i]) != 0) pfatal_with_name(directories->list[i]);
}

static unsigned int read_makelevel(void) {
  const struct variable *v = lookup_variable("MAKELEVEL", 9);
  if (v == nullptr || v->value[0] == '\0' || v->value[0] == '-') return 0;
  return static_cast<unsigned int>(strtoul(v->value, nullptr, 10));
}

// -C and sub-makes announce their directory unless silent or told not to.
static void set_directory_printing(void) {
  if (!silent_flag && (directories != nullptr || makelevel > 0)) print_directory_flag = 1;
  if (inhibit_print_directory_flag) print_directory_flag = 0;
}

// The directory stays unknown while a failure to read it is reported, so the entering
// line that report may print speaks of an unknown directory, like the leaving line.
static void find_starting_directory(void) {
  if (directories != nullptr && getcwd(current_directory, CURRENT_DIRECTORY_SIZE) == nullptr) {
    perror_with_name("getcwd", "");
    current_directory[0] = '\0';
    set_starting_directory(nullptr);
    return;
  }
  set_starting_directory(current_directory);
}

// A unique file made from template (its trailing XXXXXX replaced), open for writing;
// its name goes to *name.  Null on failure.
static FILE *open_tmpfile(char **name, const char *template_name) {
  char *path = xstrdup(template_name);
  int fd = mkstemp(path);
  if (fd < 0) {
    free(path);
    return nullptr;
  }
  *name = path;
  return fdopen(fd, "w");
}

// The copy of standard input this process must still remove, and the process that must.
static const char *stdin_copy_pending = nullptr;
static pid_t stdin_copy_owner = 0;

// At exit, or on a fatal signal, a copy that the run did not get as far as removing (a
// fatal error or an interrupt while the makefiles were read or remade) goes too. A
// re-execution does not exit, so the copy stays for the new process.
static void remove_pending_stdin_copy(void) {
  if (stdin_copy_pending != nullptr && getpid() == stdin_copy_owner) unlink(stdin_copy_pending);
}

// Makes name the copy to remove on a fatal signal.
static void note_stdin_copy(const char *name) {
  stdin_copy_pending = name;
  stdin_copy_owner = getpid();
  fatal_signal_cleanup = remove_pending_stdin_copy;
}

// Ends the run over a failed copy of standard input: a partial makefile is never read,
// and its file is not left behind.
[[noreturn]] static void copy_failed(const char *what) {
  const int saved_errno = errno;
  unlink(stdin_nm);
  errno = saved_errno;
  pfatal_with_name(what);
}

// Ends the run over a line of standard input longer than the reader accepts, at its
// position in the copy, which is removed.
[[noreturn]] static void line_too_long(FILE *outfile, unsigned long lineno) {
  fclose(outfile);
  unlink(stdin_nm);
  const floc here = {stdin_nm, lineno};
  fatal(&here, _("line longer than %lu bytes"), static_cast<unsigned long>(MAX_LINE_INPUT));
}

// The name pattern of the temporary copies of standard input: the directory, then ZmXXXXXX.
static std::string stdin_tmpfile_template(void) {
  const char *tmpdir = getenv("TMPDIR");
  if (tmpdir == nullptr || *tmpdir == '\0') tmpdir = "/var/tmp/";
  std::string template_name = tmpdir;
  if (template_name.back() != '/') template_name += '/';
  return template_name + "ZmXXXXXX";
}

// Copies standard input to a temporary makefile; returns its interned name.
static const char *copy_stdin_to_tmpfile(void) {
  const std::string template_name = stdin_tmpfile_template();

  FILE *outfile = open_tmpfile(&stdin_nm, template_name.c_str());
  if (outfile == nullptr) pfatal_with_name(_("fopen (temporary file)"));
  // An interrupt while standard input is still being read must not leave the copy.
  note_stdin_copy(stdin_nm);
  char buf[2048];
  // A line may take no more input here than the reader would accept, so that input
  // that never ends a line (/dev/zero) does not fill the disk first.
  size_t line_taken = 0;
  unsigned long lineno = 1;
  while (!feof(stdin) && !ferror(stdin)) {
    size_t n = fread(buf, 1, sizeof buf, stdin);
    if (n > 0 && fwrite(buf, 1, n, outfile) != n) copy_failed(_("fwrite (temporary file)"));
    const char *last_nl = static_cast<const char *>(memrchr(buf, '\n', n));
    if (last_nl == nullptr) {
      line_taken += n;
    } else {
      for (const char *p = buf; p <= last_nl; ++p) lineno += *p == '\n';
      line_taken = static_cast<size_t>(buf + n - last_nl - 1);
    }
    if (line_taken > MAX_LINE_INPUT) line_too_long(outfile, lineno);
  }
  if (ferror(stdin)) copy_failed(_("fread (standard input)"));
  // The last block may only be written now: a full disk shows up here, not in fwrite.
  if (fclose(outfile) != 0) copy_failed(_("fclose (temporary file)"));
  return strcache_add(stdin_nm);
}

// "-f -": the makefile is read from a copy of standard input, which counts as made.
static void read_stdin_makefile(void) {
  if (makefiles == nullptr) return;
  for (unsigned int i = 0; i < makefiles->idx; ++i) {
    if (strcmp(makefiles->list[i], "-") != 0) continue;
    // Checked before the first copy is made, so that no temporary file is left behind.
    for (unsigned int j = i + 1; j < makefiles->idx; ++j)
      if (strcmp(makefiles->list[j], "-") == 0)
        fatal(NILF, _("Makefile from standard input specified twice."));
    makefiles->list[i] = copy_stdin_to_tmpfile();
    struct file *f = enter_file(makefiles->list[i]);
    f->updated = 1;
    f->update_status = 0;
    f->command_state = cs_finished;
    f->intermediate = 0;
    f->dontcare = 0;
  }
}

static void install_run_signal_handlers(void) {
  signal(SIGCHLD, child_handler);
  signal(SIGUSR1, debug_signal_handler);
}

static void install_builtin_data(void) {
  set_default_suffixes();
  install_default_suffix_rules();
  define_automatic_variables();
  define_makeflags(0, 0);
  define_default_variables();
}

static void define_default_goal_variable(void) {
  enter_default_file();
  default_goal_var = define_global(".DEFAULT_GOAL", "", o_file, 0);
}

// Evaluates the --eval strings and records them for sub-makes.
static void eval_command_line_strings(void) {
  if (eval_strings == nullptr) return;
  for (unsigned int i = 0; i < eval_strings->idx; ++i) {
    char *copy = xstrdup(eval_strings->list[i]);
    eval_buffer(copy);
    free(copy);
  }
  std::string text;
  for (unsigned int i = 0; i < eval_strings->idx; ++i) {
    if (!text.empty()) text += ' ';
    text += "--eval=";
    text += quoted_for_env(eval_strings->list[i]);
  }
  define_global("-*-eval-flags-*-", text.c_str(), o_automatic, 0);
}

static void prepare_data_base(void) {
  snap_deps();
  convert_to_pattern();
  install_default_implicit_rules();
  count_implicit_rule_limits();
  build_vpath_lists();
}

// The record of a file named by -o or -W.  An existing record is used as it is: entering
// the name again would give a double-colon target a new, empty entry of its chain.
static struct file *switch_file(const char *name) {
  struct file *f = lookup_file(name);
  return f != nullptr ? f : enter_file(name);
}

// -o: these files count as very old and already made (every entry of a double-colon chain).
static void mark_old_files(void) {
  if (old_files == nullptr) return;
  for (unsigned int i = 0; i < old_files->idx; ++i)
    for (struct file *f = switch_file(old_files->list[i]); f != nullptr; f = f->prev) {
      f->last_mtime = f->mtime_before_update = MTIME_OLD;
      f->updated = 1;
      f->update_status = 0;
      f->command_state = cs_finished;
    }
}

// -W: these files count as infinitely new.
static void mark_new_files(void) {
  if (new_files == nullptr) return;
  for (unsigned int i = 0; i < new_files->idx; ++i)
    for (struct file *f = switch_file(new_files->list[i]); f != nullptr; f = f->prev)
      f->last_mtime = f->mtime_before_update = MTIME_NEW;
}

// In a re-executed process, the copy of standard input its predecessor made, or null. The
// predecessor names it with -f and, last of all, with -o (see update_makefiles); the copy is
// recognised by that pair and by its name pattern, so that it is removed like our own copy
// instead of being left behind in the temporary directory.
static const char *inherited_stdin_makefile(unsigned int restarts) {
  if (restarts == 0 || stdin_nm != nullptr || old_files == nullptr || makefiles == nullptr)
    return nullptr;
  const char *name = old_files->list[old_files->idx - 1];
  const std::string pattern = stdin_tmpfile_template();
  const size_t dir_len = pattern.size() - 8;
  if (strlen(name) != pattern.size() || strncmp(name, pattern.c_str(), dir_len + 2) != 0)
    return nullptr;
  for (unsigned int i = 0; i < makefiles->idx; ++i)
    if (strcmp(makefiles->list[i], name) == 0) return name;
  return nullptr;
}

// Notes the copy of standard input this process reads, if any, for removal at exit.
static void watch_stdin_copy(unsigned int restarts) {
  const char *name = stdin_nm != nullptr ? stdin_nm : inherited_stdin_makefile(restarts);
  if (name == nullptr) return;
  note_stdin_copy(name);
  atexit(remove_pending_stdin_copy);
}

static void remove_stdin_makefile(unsigned int restarts) {
  const char *name = stdin_nm != nullptr ? stdin_nm : inherited_stdin_makefile(restarts);
  stdin_copy_pending = nullptr;
  if (name != nullptr && unlink(name) < 0 && errno != ENOENT)
    perror_with_name(_("unlink (temporary file): "), name);
}

// The file named by .DEFAULT_GOAL, or null when it names none.
static struct file *default_goal_file(void) {
  const struct variable *v = lookup_variable(".DEFAULT_GOAL", 13);
  if (v == nullptr) return nullptr;
  // Expanded from a copy: the expansion may redefine or remove the variable.
  char *text = xstrdup(v->value);
  if (v->recursive) {
    char *expanded = xstrdup(variable_expand(text));
    free(text);
    text = expanded;
  }
  struct file *f = nullptr;
  if (*text != '\0') {
    f = lookup_file(text);
    if (f == nullptr) {
      char *p = text;
      struct nameseq *ns = PARSE_FILE_SEQ(&p, nameseq, '\0', nullptr, 0);
      if (ns != nullptr) {
        if (ns->next != nullptr) {
          free_ns_chain(ns);
          fatal(NILF, _(".DEFAULT_GOAL contains more than one target"));
        }
        f = enter_file(strcache_add(ns->name));
        free_ns_chain(ns);
      }
    }
  }
  free(text);
  return f;
}

// The command-line goals, or else the default goal; fatal when there is none.
static void select_goals(const struct dep *makefiles_read) {
  if (goals != nullptr) {
    lastgoal->next = nullptr;
  } else if (struct file *f = default_goal_file()) {
    goals = lastgoal = alloc_dep();
    goals->file = f;
  }
  if (goals == nullptr) {
    if (makefiles_read == nullptr) fatal(NILF, _("No targets specified and no makefile found"));
    fatal(NILF, _("No targets"));
  }
}

// The exit status for the goal loop's result.
static int goal_exit_status(int status, int makefile_status) {
  switch (status) {
    case -1:
    case 0:
      return makefile_status;
    case 1:
      return 1;
    case 2:
      return 2;
    default:
      abort();
  }
}

int main(int argc, char **argv, char **envp) {
  open_closed_standard_descriptors();
  raise_stack_limit();
  atexit(close_stdout);
  handle_allocation_failures();
  reading_file = nullptr;
  setup_locale(envp);
  install_fatal_signal_handlers();
  make_stdout_line_buffered();
  set_program_name(argv);
  user_access();
  initialize_global_hash_tables();
  read_start_directory();
  define_special_variables();
  unsigned int restarts = import_environment(envp);

  // MAKEFLAGS first, so that the command line wins.
  decode_env_switches("MAKEFLAGS", 9);
  output_note_inherited();
  decode_switches(argc, argv, 0);
  // Before the first look-up in the file table.
  if (!print_data_base_flag) files_filter(true);
  decode_debug_flags();
  (void) output_sync_requested();  // an unknown type stops the run here
  // A re-executed run does not remake its makefiles unconditionally again.
  always_make_flag = restarts == 0 ? always_make_set : 0;
  print_version_if_asked();

  build_record_setup();
  absolutize_program_path(argv);
  define_global("MAKE_COMMAND", argv[0], o_default, 0);
  define_global("MAKE", "$(MAKE_COMMAND)", o_default, 1);
  define_command_line_variables();
  change_directories();
  set_makelevel(read_makelevel());
  set_directory_printing();
  if (no_builtin_variables_flag) no_builtin_rules_flag = 1;
  construct_include_path(include_dirs_switch != nullptr ? include_dirs_switch->list : nullptr);
  find_starting_directory();
  define_global("CURDIR", current_directory, o_file, 0);
  read_stdin_makefile();
  watch_stdin_copy(restarts);
  install_run_signal_handlers();
  install_builtin_data();
  define_default_goal_variable();
  eval_command_line_strings();

  struct dep *makefiles_read = read_all_makefiles(makefiles != nullptr ? makefiles->list : nullptr);
  // Switches a makefile put into MAKEFLAGS take effect now.
  decode_env_switches("MAKEFLAGS", 9);
  // -p lists the file table's statistics, which count every look-up; those made
  // while reading are lost to them when the -p comes from here.
  if (print_data_base_flag) files_filter(false);
  jobserver_setup(restarts != 0);
  output_setup();
  define_makeflags(1, 0);
  prepare_data_base();
  mark_old_files();
  if (restarts == 0) mark_new_files();
  remote_setup();

  int makefile_status = 0;
  if (makefiles_read != nullptr)
    makefile_status = update_makefiles(&makefiles_read, &restarts, argv);

  define_makeflags(1, 0);
  always_make_flag = always_make_set;
  if (restarts != 0) mark_new_files();
  remove_stdin_makefile(restarts);

  select_goals(makefiles_read);
  DBF(DEBUG_BASIC, "Updating goal targets....\n");
  int status = update_goal_chain(goals);
  if (clock_skew_detected)
    error(NILF, _("warning:  Clock skew detected.  Your build may be incomplete."));
  die(goal_exit_status(status, makefile_status));
}
