// Whole-table operations on file records: removal of intermediate files, the file
// section of the data-base listing, and the check that names are interned.
#include <assert.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "core/debug.h"
#include "core/hash.h"
#include "core/strcache.h"
#include "driver/switches.h"
#include "files/file.h"
#include "jobs/commands.h"
#include "variables/variable.h"

// Whether an intermediate file made during this run is to be removed.
static bool removable(const struct file *f) {
  return f->intermediate && (f->dontcare || !f->precious) && !f->secondary && !f->cmd_target &&
         f->update_status != -1;
}

void remove_intermediates(int sig) {
  if (question_flag || touch_flag || all_secondary) return;
  if (sig && just_print_flag) return;
  // Mostly there is none: say so without the walk in table order.
  if (!any_file_record(removable)) return;

  bool announced = false;  // "Removing intermediate files..." printed
  bool echoed = false;     // "rm" printed
  for (unsigned long i = 0; i < files.ht_size; ++i) {
    struct file *f = static_cast<struct file *>(files.ht_vec[i]);
    if (HASH_VACANT(f) || !removable(f)) continue;

    int status = 0;
    if (!just_print_flag) {
      status = unlink(f->name);
      if (status < 0 && errno == ENOENT) continue;
    }
    if (f->dontcare) continue;

    if (sig) {
      error(NILF, _("*** Deleting intermediate file `%s'"), f->name);
    } else {
      if (!announced) {
        DBF(DEBUG_BASIC, "Removing intermediate files...\n");
        announced = true;
      }
      if (!silent_flag) {
        fputs(echoed ? " " : "rm ", stdout);
        fputs(f->name, stdout);
        fflush(stdout);
        echoed = true;
      }
    }
    if (status < 0) perror_with_name("unlink: ", f->name);
  }

  if (echoed && !sig) {
    putchar('\n');
    fflush(stdout);
  }
}

void print_prereqs(const struct dep *deps) {
  for (const struct dep *d = deps; d != nullptr; d = d->next)
    if (!d->ignore_mtime) printf(" %s", dep_name(d));

  bool first = true;
  for (const struct dep *d = deps; d != nullptr; d = d->next) {
    if (!d->ignore_mtime) continue;
    printf(first ? " | %s" : " %s", dep_name(d));
    first = false;
  }
  putchar('\n');
}

// Ends the listing on a field value that cannot occur.
[[noreturn]] static void invalid_member(const char *text) {
  puts(text);
  fflush(stdout);
  fflush(stderr);
  abort();
}

// The lines describing the time stamp and the update state of a record.
static void print_file_state(const struct file *f) {
  switch (f->last_mtime) {
    case MTIME_UNKNOWN:
      puts(_("#  Modification time never checked."));
      break;
    case MTIME_NONEXISTENT:
      puts(_("#  File does not exist."));
      break;
    case MTIME_OLD:
      puts(_("#  File is very old."));
      break;
    default: {
      char buf[FILE_TIMESTAMP_PRINT_LEN_BOUND + 1];
      file_timestamp_sprintf(buf, f->last_mtime);
      printf(_("#  Last modified %s\n"), buf);
    }
  }
  puts(f->updated ? _("#  File has been updated.") : _("#  File has not been updated."));

  switch (f->command_state) {
    case cs_running:
      puts(_("#  Recipe currently running (THIS IS A BUG)."));
      break;
    case cs_deps_running:
      puts(_("#  Dependencies recipe running (THIS IS A BUG)."));
      break;
    case cs_not_started:
    case cs_finished:
      switch (f->update_status) {
        case -1:
          break;
        case 0:
          puts(_("#  Successfully updated."));
          break;
        case 1:
          assert(question_flag);
          puts(_("#  Needs to be updated (-q is set)."));
          break;
        case 2:
          puts(_("#  Failed to be updated."));
          break;
        default:
          invalid_member(_("#  Invalid value in `update_status' member!"));
      }
      break;
    default:
      invalid_member(_("#  Invalid value in `command_state' member!"));
  }
}

void print_file(struct file *f) {
  for (; f != nullptr; f = f->prev) {
    putchar('\n');
    if (!f->is_target) puts(_("# Not a target:"));
    printf("%s:%s", f->name, f->double_colon ? ":" : "");
    print_prereqs(f->deps);

    if (f->precious) puts(_("#  Precious file (prerequisite of .PRECIOUS)."));
    if (f->phony) puts(_("#  Phony target (prerequisite of .PHONY)."));
    if (f->cmd_target) puts(_("#  Command line target."));
    if (f->dontcare) puts(_("#  A default, MAKEFILES, or -include/sinclude makefile."));
    puts(f->tried_implicit ? _("#  Implicit rule search has been done.")
                           : _("#  Implicit rule search has not been done."));
    if (f->stem != nullptr) printf(_("#  Implicit/static pattern stem: `%s'\n"), f->stem);
    if (f->intermediate) puts(_("#  File is an intermediate prerequisite."));
    if (f->also_make != nullptr) {
      fputs(_("#  Also makes:"), stdout);
      for (struct dep *d = f->also_make; d != nullptr; d = d->next) printf(" %s", dep_name(d));
      putchar('\n');
    }
    print_file_state(f);

    if (f->variables != nullptr) print_file_variables(f);
    if (f->cmds != nullptr) print_commands(f->cmds);
  }
}

void print_file_data_base(void) {
  puts(_("\n# Files"));
  for (unsigned long i = 0; i < files.ht_size; ++i) {
    struct file *f = static_cast<struct file *>(files.ht_vec[i]);
    if (!HASH_VACANT(f)) print_file(f);
  }
  fputs(_("\n# files hash-table stats:\n# "), stdout);
  hash_print_stats(&files, stdout);
}

// Whether a name field is set but not interned; reported when `report` is set.
static bool uncached(const char *owner, const char *field, const char *value, bool report) {
  if (value == nullptr || *value == '\0' || strcache_iscached(value)) return false;
  if (report) error(NILF, "%s: Field '%s' not cached: %s\n", owner, field, value);
  return true;
}

// Whether a name field of f is set but not interned: with `report`, each is reported;
// without, the first ends the check.
static bool check_file(const struct file *f, bool report) {
  bool found = false;
  auto check = [&](const char *owner, const char *field, const char *value) {
    if (report || !found) found |= uncached(owner, field, value, report);
  };
  check(f->name, "name", f->name);
  check(f->name, "hname", f->hname);
  check(f->name, "stem", f->stem);
  for (const struct dep *d = f->deps; d != nullptr && (report || !found); d = d->next) {
    // An entered link has no name of its own: name it by its file.
    const char *owner = d->name ? d->name : d->file ? d->file->name : "";
    if (!d->need_2nd_expansion)
      check(owner, "name", d->name);
    else
      check(owner, "stem", d->stem);
  }
  return found;
}

// check_file without reports, for any record but one merged into another (whose
// prerequisites went with it and may have been freed since).
static bool has_uncached_field(const struct file *f) {
  return !f->renamed_away && check_file(f, false);
}

void verify_file(const void *item) { check_file(static_cast<const struct file *>(item), true); }

void verify_file_data_base(void) {
  // Every record of the table is made and not merged away: when all those pass, checked
  // in the order of memory, there is nothing to report.
  if (!any_file_record(has_uncached_field)) return;
  // In slot order, as hash_map visits them; the records and names are scattered over
  // memory, so each is fetched a few slots ahead of its check.
  static const unsigned long AHEAD = 8;
  void **vec = files.ht_vec;
  const unsigned long size = files.ht_size;
  for (unsigned long i = 0; i < size; ++i) {
    if (i + 2 * AHEAD < size && !HASH_VACANT(vec[i + 2 * AHEAD]))
      __builtin_prefetch(vec[i + 2 * AHEAD]);
    if (i + AHEAD < size && !HASH_VACANT(vec[i + AHEAD]))
      __builtin_prefetch(static_cast<const struct file *>(vec[i + AHEAD])->name);
    if (!HASH_VACANT(vec[i])) verify_file(vec[i]);
  }
}
