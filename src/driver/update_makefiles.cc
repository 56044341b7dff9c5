// The makefile-remaking phase: the makefiles that were read are brought up to date
// like goals, and when one of them changed the program starts itself again.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/debug.h"
#include "core/misc.h"
#include "core/scoped.h"
#include "driver/options.h"
#include "driver/run.h"
#include "driver/switches.h"
#include "files/file.h"
#include "jobs/buildrec.h"
#include "jobs/exec.h"
#include "jobs/job.h"
#include "jobs/jobserver.h"
#include "reader/read.h"
#include "remake/remake.h"

extern char **environ;

// A double-colon makefile with an entry that has a recipe and no prerequisites would
// be remade, and the program restarted, on every run: the looping entry, or null.
static struct file *looping_entry(struct file *f) {
  if (f->double_colon == nullptr) return nullptr;
  for (struct file *e = f->double_colon; e != nullptr; e = e->prev)
    if (e->deps == nullptr && e->cmds != nullptr) return e;
  return nullptr;
}

// Drops the makefiles that might loop; returns the time stamps of those kept, in order.
static std::vector<file_timestamp> keep_remakable(struct dep **chain) {
  std::vector<file_timestamp> mtimes;
  struct dep **link = chain;
  while (*link != nullptr) {
    struct dep *d = *link;
    if (struct file *e = looping_entry(d->file)) {
      DBF(DEBUG_VERBOSE, "Makefile `%s' might loop; not remaking it.\n", e->name);
      *link = d->next;
      free_dep(d);
      continue;
    }
    mtimes.push_back(cached_mtime(d->file, 0));
    link = &d->next;
  }
  return mtimes;
}

// Whether arg is "--file" or "--makefile" (abbreviated or not), with or without "=VALUE".
static bool long_makefile_option(const char *arg) {
  if (arg[0] != '-' || arg[1] != '-') return false;
  const std::string name(arg + 2, strcspn(arg + 2, "="));
  // The command line was accepted, so a prefix of these names is not ambiguous.
  return !name.empty() && (std::string("file").starts_with(name) ||
                           (name.size() > 2 && std::string("makefile").starts_with(name)));
}

// "-f NAME" and "-fNAME" arguments name the makefiles as the reader found them, also
// after other letters ("-sf NAME"). The long forms stay as they are but take their place
// in the list, except that one naming standard input names its copy: standard input
// has been read.
static void rewrite_makefile_arguments(char **argv) {
  if (makefiles == nullptr) return;
  unsigned int next = 0;
  for (int i = 1; argv[i] != nullptr && next < makefiles->idx; ++i) {
    if (strcmp(argv[i], "--") == 0) break;
    if (long_makefile_option(argv[i])) {
      const char *name = makefiles->list[next++];
      const bool copy = stdin_nm != nullptr && strcmp(name, stdin_nm) == 0;
      if (const char *eq = strchr(argv[i], '=')) {
        const std::string option(argv[i], static_cast<size_t>(eq + 1 - argv[i]));
        if (copy) argv[i] = xstrdup((option + name).c_str());
      } else if (argv[i + 1] != nullptr) {
        ++i;
        if (copy) argv[i] = const_cast<char *>(name);
      }
      continue;
    }
    if (argv[i][0] != '-' || argv[i][1] == '-') continue;
    // The letters before the f take no argument; a letter that takes one ends the
    // cluster, and the next word is its argument when the letter comes last ("-C -fx").
    size_t f = 1;
    while (argv[i][f] != '\0' && argv[i][f] != 'f' && short_switch_argument(argv[i][f]) == 0) ++f;
    if (argv[i][f] != 'f') {
      if (argv[i][f] != '\0' && argv[i][f + 1] == '\0' && short_switch_argument(argv[i][f]) == 1 &&
          argv[i + 1] != nullptr)
        ++i;
      continue;
    }
    if (argv[i][f + 1] == '\0') {
      if (argv[i + 1] == nullptr) break;
      argv[++i] = const_cast<char *>(makefiles->list[next++]);
    } else {
      argv[i] = xstrdup((std::string(argv[i], f + 1) + makefiles->list[next++]).c_str());
    }
  }
}

// A heap copy of "NAME=N".
static char *env_entry(const char *name, unsigned int n) {
  return xstrdup((std::string(name) + "=" + std::to_string(n)).c_str());
}

// Starts the program again on the remade makefiles; never returns.
[[noreturn]] static void re_execute(unsigned int *restarts, char **argv) {
  remove_intermediates(0);
  if (print_data_base_flag) print_data_base();
  log_working_directory(0);
  clean_jobserver(0);

  rewrite_makefile_arguments(argv);
  // The copy of standard input counts as old, so the new process never remakes it.
  std::vector<char *> nargv;
  for (char **p = argv; *p != nullptr; ++p) nargv.push_back(*p);
  // The environment's MAKEFLAGS does not name a build record this process made: the
  // switch does, ahead of any "--".
  if (char *record = build_record_restart_switch()) nargv.insert(nargv.begin() + 1, record);
  if (stdin_nm != nullptr) {
    // Ahead of a "--", after which every word is a goal or a variable.
    auto end = nargv.begin() + 1;
    while (end != nargv.end() && strcmp(*end, "--") != 0) ++end;
    nargv.insert(end, xstrdup(concat(2, "-o", stdin_nm)));
  }
  nargv.push_back(nullptr);

  if (directories != nullptr &&
      (directory_before_chdir == nullptr || chdir(directory_before_chdir) != 0)) {
    if (directory_before_chdir != nullptr) perror_with_name("chdir", "");
    fatal(NILF, _("Couldn't change back to original directory."));
  }

  ++*restarts;
  // The environment's MAKEFLAGS is left as this process received it: decoded again with
  // the same command line, it gives the new process exactly our switches (-n, -q and -t
  // included), command-line variables and --eval strings, each once. Text written from
  // our own switches could not do that: -*-command-variables-*- and -*-eval-flags-*- are
  // not yet defined when the new process decodes it, and values that also came from the
  // command line would be applied twice.

  if (ISDB(DEBUG_BASIC)) {
    printf(_("Re-executing[%u]:"), *restarts);
    for (char **p = nargv.data(); *p != nullptr; ++p) printf(" %s", *p);
    putchar('\n');
  }

  // The new process runs at this level and knows how often it was restarted.
  unsigned int restarts_to_add = *restarts;
  for (char **p = environ; *p != nullptr; ++p) {
    if (strncmp(*p, "MAKELEVEL=", 10) == 0) {
      *p = env_entry("MAKELEVEL", makelevel);
    } else if (strncmp(*p, "MAKE_RESTARTS=", 14) == 0) {
      *p = env_entry("MAKE_RESTARTS", restarts_to_add);
      restarts_to_add = 0;
    }
  }
  if (restarts_to_add != 0) putenv(env_entry("MAKE_RESTARTS", restarts_to_add));

  fflush(stdout);
  fflush(stderr);
  close_token_reader();
  exec_command(nargv.data(), environ);
}

// After a failure: reports the makefiles that could not be made and tells whether
// any of them changed anyway (*remade) and whether one named with -f is missing.
static int review_failed_makefiles(struct dep *chain, const std::vector<file_timestamp> &mtimes,
                                   bool *remade, bool *missing) {
  int makefile_status = 0;
  size_t i = 0;
  for (struct dep *d = chain; d != nullptr; d = d->next, ++i) {
    struct file *f = d->file;
    const bool dontcare = (d->changed & MF_DONTCARE) != 0;
    // The goal update considers it afresh.
    f->considered = 0;
    if (f->updated) {
      if (f->update_status == 0) {
        if (cached_mtime(f, 0) != mtimes[i]) *remade = true;
      } else if (!dontcare) {
        error(NILF, _("Failed to remake makefile `%s'."), dep_name(d));
        file_timestamp mtime = cached_mtime(f, 0);
        if (mtime != MTIME_NONEXISTENT && mtime != mtimes[i]) *remade = true;
        makefile_status = 2;
      }
    } else if (!dontcare) {
      if (d->changed & MF_INCLUDED) {
        error(NILF, _("Included makefile `%s' was not found."), dep_name(d));
      } else {
        error(NILF, _("Makefile `%s' was not found"), dep_name(d));
        *missing = true;
      }
    }
  }
  return makefile_status;
}

// A makefile that could not be opened although it exists, and that nothing remade: the
// run would go on without its text.  Null when there is none (optional ones do not count).
static const struct dep *unreadable_makefile(const struct dep *chain,
                                             const std::vector<file_timestamp> &mtimes) {
  size_t i = 0;
  for (const struct dep *d = chain; d != nullptr; d = d->next, ++i) {
    if ((d->changed & MF_UNREADABLE) == 0 || (d->changed & MF_DONTCARE) != 0) continue;
    const file_timestamp mtime = cached_mtime(d->file, 0);
    if (mtime != MTIME_NONEXISTENT && mtime == mtimes[i]) return d;
  }
  return nullptr;
}

// Stops the run over a makefile that exists but could not be read.
[[noreturn]] static void unreadable_fatal(const struct dep *d) {
  if (d->changed & MF_INCLUDED)
    fatal(NILF, _("Included makefile `%s' could not be read"), dep_name(d));
  fatal(NILF, _("Makefile `%s' could not be read"), dep_name(d));
}

int update_makefiles(struct dep **makefiles_read, unsigned int *restarts, char **argv) {
  // Without --debug=m nothing at all is traced while the makefiles are updated.
  scoped_set<unsigned int> trace(db_level, ISDB(DEBUG_MAKEFILES) ? db_level : 0);
  DBF(DEBUG_BASIC, "Updating makefiles....\n");

  std::vector<file_timestamp> mtimes = keep_remakable(makefiles_read);
  define_makeflags(1, 1);
  rebuilding_makefiles = 1;
  int status = update_goal_chain(*makefiles_read);
  rebuilding_makefiles = 0;

  int makefile_status = 0;
  switch (status) {
    case -1:  // nothing needed doing
    case 1:   // under -q, a makefile is out of date
      if (const struct dep *d = unreadable_makefile(*makefiles_read, mtimes)) unreadable_fatal(d);
      break;
    case 0:
      re_execute(restarts, argv);
    case 2: {
      bool remade = false, missing = false;
      makefile_status = review_failed_makefiles(*makefiles_read, mtimes, &remade, &missing);
      const struct dep *unreadable = unreadable_makefile(*makefiles_read, mtimes);
      if (remade) re_execute(restarts, argv);
      if (missing) die(2);
      if (unreadable != nullptr) unreadable_fatal(unreadable);
      free_dep_chain(*makefiles_read);
      *makefiles_read = nullptr;
      break;
    }
    default:
      abort();
  }

  return makefile_status;
}
