// The update decision for one target: bring its prerequisites up to date, compare
// time stamps, and either declare it up to date or start its recipe; recording
// the outcome, the no-rule diagnostics, and touching files under -t.
#include <assert.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "archive/ar.h"
#include "core/debug.h"
#include "core/fs.h"
#include "driver/run.h"
#include "driver/switches.h"
#include "files/file.h"
#include "jobs/commands.h"
#include "jobs/job.h"
#include "jobs/output.h"
#include "remake/remake.h"
#include "rules/rule.h"
#include "variables/target_vars.h"

void (*remake_execute)(struct file *file) = execute_file_commands;

// What made a target out of date, as --explain reports it.
enum remake_reason {
  rr_none,     // up to date
  rr_missing,  // the target does not exist
  rr_phony,
  rr_prereq,        // a prerequisite is newer than the target, missing or remade
  rr_always_make,   // -B
  rr_double_colon,  // a double-colon rule without prerequisites
};

// Whether prerequisites make a target out of date, and the newest one that does.
struct prereq_need {
  int must_make;
  struct file *newest;          // null when none did
  file_timestamp newest_mtime;  // its time stamp, a missing file counting as newest
};

// Updates one target (one entry of a double-colon chain): brings its prerequisites up
// to date, decides whether it is out of date and, if so, starts its recipe. Returns 0
// when it is up to date, remade or still being made (see command_state), 1 when under -q
// it would be remade, 2 when it or a prerequisite failed. depth indents the traces.
static int update_file_1(struct file *file, unsigned int depth);
// Updates prerequisite `file` of a target whose time stamp is this_mtime; an intermediate
// file is looked through to its own prerequisites instead of being made. Records in *need
// that the target is out of date because of it (it is missing or newer, or a file behind
// the intermediate one is), and the newest such file; never clears it. Returns as
// update_file_1.
static int check_dep(struct file *file, unsigned int depth, file_timestamp this_mtime,
                     struct prereq_need *need);
static void remake_file(struct file *file, enum remake_reason why, const struct file *culprit);
static void complain(struct file *file);

// Records that prerequisite f, with time stamp mtime, makes the target out of date.
static void note_newer(struct prereq_need *need, struct file *f, file_timestamp mtime) {
  need->must_make = 1;
  file_timestamp rank = mtime == MTIME_NONEXISTENT ? MTIME_NEW : mtime;
  if (need->newest == nullptr || rank > need->newest_mtime) {
    need->newest = f;
    need->newest_mtime = rank;
  }
}

// First entry of the file's double-colon chain (the file itself when it has none).
static struct file *chain_head(struct file *f) { return f->double_colon ? f->double_colon : f; }

// The record that now stands for f after merges.
static struct file *followed(struct file *f) { return followed_file(f); }

// Whether the file, or any entry of its double-colon chain, waits for a job. A
// chain whose entries so far succeeded but which still has entries to run waits
// as well: its file is not finished until the last entry is.
static bool is_running(const struct file *f) {
  bool all_ok = true, any_left = false;
  for (const struct file *e = chain_head(const_cast<struct file *>(f)); e != nullptr; e = e->prev) {
    if (e->command_state == cs_running || e->command_state == cs_deps_running) return true;
    if (!e->updated)
      any_left = true;
    else if (e->update_status != 0)
      all_ok = false;
  }
  return f->double_colon != nullptr && any_left && all_ok;
}

// Prints an indented trace "fmt" with one %s.
#define TRACE(level, depth, fmt, name) DBS(level, depth, fmt, name)

// ---- Runaway depth ----
// Each link of a prerequisite chain nests the update a few frames deeper; a chain tens
// of thousands of links long would overflow the stack. The update stops with a message
// instead once the stack in use, below the shallowest update frame, exceeds a budget: the
// stack limit (at most 64 MiB, as for expansion) less a little more than the eighth that
// expansion keeps, so that the update is named first; that reserve serves the implicit
// searches and expansions done at the deepest link.

static uintptr_t update_stack_top;     // the shallowest update frame seen
static uintptr_t update_stack_budget;  // bytes of stack the update may use below it

static uintptr_t compute_update_stack_budget(void) {
  const size_t limit = usable_stack_size();
  return static_cast<uintptr_t>(limit - limit / 8 - limit / 64);
}

// Fatal when updating file would nest the update too deep.
static void check_update_nesting(const struct file *file) {
  uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (here > update_stack_top) update_stack_top = here;
  if (update_stack_top - here <= update_stack_budget) return;
  if (update_stack_budget == 0) {
    update_stack_budget = compute_update_stack_budget();
    if (update_stack_top - here <= update_stack_budget) return;
  }
  fatal(NILF, _("prerequisites of `%s' nested too deep (more than %lu KiB of stack in use)"),
        file->name, static_cast<unsigned long>(update_stack_budget >> 10));
}

int update_file(struct file *file, unsigned int depth) {
  check_update_nesting(file);
  struct file *f = chain_head(file);
  const unsigned int marker = considered & 1;

  if (f->considered == marker &&
      !(f->updated && f->update_status > 0 && !f->dontcare && f->no_diag)) {
    TRACE(DEBUG_VERBOSE, depth, "Pruning file `%s'.\n", file->name);
    return f->command_state == cs_finished ? f->update_status : 0;
  }

  int status = 0;
  for (; f != nullptr; f = f->prev) {
    f->considered = marker;
    status |= update_file_1(f, depth);
    f = followed(f);
    if (status != 0 && !keep_going_flag) return status;
    // A double-colon entry's recipe must finish before the next one's may start.
    if (f->command_state == cs_running || f->command_state == cs_deps_running) {
      status = 0;
      break;
    }
  }

  // The later entries' prerequisites are made even though their recipes wait.
  if (file->double_colon != nullptr) {
    for (; f != nullptr; f = f->prev) {
      f->considered = marker;
      for (struct dep *d = f->deps; d != nullptr; d = d->next)
        status |= update_file(d->file, depth + 1);
    }
  }
  return status;
}

// A record already handled in this run: sets *status and returns true.
static bool already_handled(struct file *file, unsigned int depth, int *status) {
  if (file->updated) {
    if (file->update_status > 0) {
      TRACE(DEBUG_VERBOSE, depth, "Recently tried and failed to update file `%s'.\n", file->name);
      if (file->no_diag && !file->dontcare) complain(file);
      *status = file->update_status;
    } else {
      TRACE(DEBUG_VERBOSE, depth, "File `%s' was considered already.\n", file->name);
      *status = 0;
    }
    return true;
  }
  switch (file->command_state) {
    case cs_not_started:
    case cs_deps_running:
      return false;
    case cs_running:
      TRACE(DEBUG_VERBOSE, depth, "Still updating file `%s'.\n", file->name);
      *status = 0;
      return true;
    case cs_finished:
      TRACE(DEBUG_VERBOSE, depth, "Finished updating file `%s'.\n", file->name);
      *status = file->update_status;
      return true;
  }
  abort();
}

// Gives a file without a recipe one from an implicit rule or from .DEFAULT.
static void find_recipe(struct file *file, unsigned int depth, const char *default_trace) {
  if (!file->phony && file->cmds == nullptr && !file->tried_implicit) {
    if (try_implicit_rule(file, depth))
      TRACE(DEBUG_IMPLICIT, depth, "Found an implicit rule for `%s'.\n", file->name);
    else
      TRACE(DEBUG_IMPLICIT, depth, "No implicit rule found for `%s'.\n", file->name);
    file->tried_implicit = 1;
  }
  if (file->cmds == nullptr && !file->is_target && default_file != nullptr &&
      default_file->cmds != nullptr) {
    if (ISDB(DEBUG_IMPLICIT)) {
      print_spaces(depth);
      printf(_(default_trace), file->name);
      fflush(stdout);
    }
    file->cmds = default_file->cmds;
  }
}

// Reports a dependency loop through link d of the list being walked.
static void report_circular(const struct file *target, const struct file *prereq) {
  error(NILF, _("Circular %s <- %s dependency dropped."), target->name, prereq->name);
}

// Unlinks and frees *dp (a link of a prerequisite list), leaving *dp at the next one.
static void drop_link(struct dep **dp) {
  struct dep *d = *dp;
  *dp = d->next;
  free_dep(d);
}

// State of one consideration of a target by update_file_1.
struct update_ctx {
  struct file *file;
  unsigned int depth;  // the prerequisites' trace depth
  file_timestamp this_mtime;
  int noexist;
  struct prereq_need need;  // its must_make starts as noexist
  int dep_status;
  int running;
};

// Calls fn on a prerequisite with the makefile-mode dontcare override in place.
template <typename Fn>
static int with_target_dontcare(struct file *target, struct file *prereq, Fn fn) {
  if (!rebuilding_makefiles) return fn();
  unsigned int saved = prereq->dontcare;
  prereq->dontcare = target->dontcare;
  int status = fn();
  prereq->dontcare = saved;
  return status;
}

// First pass over the prerequisites of fmake (the target or one of its also_make
// files), each checked against the target's time stamp.
static void check_prereqs_of(struct update_ctx *c, struct file *fmake) {
  struct file *file = c->file;
  struct dep **dp = &fmake->deps;
  while (*dp != nullptr) {
    struct dep *d = *dp;
    struct file *df = followed(d->file);
    file_timestamp mtime = file_mtime(df);
    d->file = df = followed(df);

    if (chain_head(df)->updating) {
      report_circular(file, df);
      drop_link(dp);
      continue;
    }

    set_file_parent(df, file);
    struct prereq_need maybe = c->need;
    c->dep_status |= with_target_dontcare(
        file, df, [&] { return check_dep(df, c->depth, c->this_mtime, &maybe); });
    if (!d->ignore_mtime) c->need = maybe;

    d->file = df = followed(df);
    if (!c->running && is_running(df)) c->running = 1;
    if (c->dep_status != 0 && !keep_going_flag) break;
    if (!c->running) d->changed = file_mtime(df) != mtime || mtime == MTIME_NONEXISTENT;
    dp = &d->next;
  }
}

// Second pass, when the target is remade anyway: build its intermediate
// prerequisites, which the first pass only looked through.
static void make_intermediates(struct update_ctx *c) {
  struct file *file = c->file;
  for (struct dep *d = file->deps; d != nullptr; d = d->next) {
    struct file *df = d->file;
    if (!df->intermediate) continue;
    file_timestamp mtime = file_mtime(df);
    d->file = df = followed(df);
    set_file_parent(df, file);
    c->dep_status |= with_target_dontcare(file, df, [&] { return update_file(df, c->depth); });
    d->file = df = followed(df);
    if (!c->running && is_running(df)) c->running = 1;
    if (c->dep_status != 0 && !keep_going_flag) break;
    if (!c->running) d->changed = (file->phony && file->cmds != nullptr) || file_mtime(df) != mtime;
  }
}

// Traces how one prerequisite compares with an existing target.
static void trace_prereq(const struct update_ctx *c, const struct dep *d, file_timestamp d_mtime) {
  const char *fmt = nullptr;
  if (d->ignore_mtime) {
    if (ISDB(DEBUG_VERBOSE)) fmt = _("Prerequisite `%s' is order-only for target `%s'.\n");
  } else if (d_mtime == MTIME_NONEXISTENT) {
    if (ISDB(DEBUG_BASIC)) fmt = _("Prerequisite `%s' of target `%s' does not exist.\n");
  } else if (d->changed) {
    if (ISDB(DEBUG_BASIC)) fmt = _("Prerequisite `%s' is newer than target `%s'.\n");
  } else if (ISDB(DEBUG_VERBOSE)) {
    fmt = _("Prerequisite `%s' is older than target `%s'.\n");
  }
  if (fmt != nullptr) {
    print_spaces(c->depth);
    printf(fmt, dep_name(d), c->file->name);
    fflush(stdout);
  }
}

// Third pass: which prerequisites are newer; returns whether any of the normal
// ones was remade.
static int compare_prereqs(struct update_ctx *c) {
  int deps_changed = 0;
  for (struct dep *d = c->file->deps; d != nullptr; d = d->next) {
    file_timestamp d_mtime = file_mtime(d->file);
    struct file *df = d->file = followed(d->file);
    if (!d->ignore_mtime) {
      if (d_mtime == MTIME_NONEXISTENT && !df->intermediate) note_newer(&c->need, df, d_mtime);
      deps_changed |= d->changed;
    }
    if (c->noexist || d_mtime > c->this_mtime) d->changed = 1;
    if (!c->noexist && ISDB(DEBUG_BASIC | DEBUG_VERBOSE)) trace_prereq(c, d, d_mtime);
  }
  return deps_changed;
}

// Reads the target's time stamp into the context, normalising low-resolution ones.
// The entries of a double-colon chain run one after another and each one changes
// the file, so they all compare against the time stamp the chain had before its
// first entry was considered; the decisions then do not depend on when the file is
// read again, which differs between serial and parallel runs.
static void read_target_mtime(struct update_ctx *c) {
  struct file *file = c->file;
  struct file_rare *head =
      file->double_colon != nullptr ? file_rare_of(file->double_colon) : nullptr;
  if (head != nullptr && head->chain_mtime != MTIME_UNKNOWN) {
    c->this_mtime = head->chain_mtime;
  } else {
    c->this_mtime = file_mtime(file);
    if (head != nullptr) head->chain_mtime = c->this_mtime;
  }
  c->file = file = followed(file);
  c->noexist = c->this_mtime == MTIME_NONEXISTENT;
  if (c->noexist) {
    TRACE(DEBUG_BASIC, c->depth, "File `%s' does not exist.\n", file->name);
  } else if (c->this_mtime >= MTIME_ORDINARY_MIN && c->this_mtime <= MTIME_ORDINARY_MAX &&
             file->low_resolution_time) {
    int ns = FILE_TIMESTAMP_NS(c->this_mtime);
    if (ns != 0)
      error(NILF, _("*** Warning: .LOW_RESOLUTION_TIME file `%s' has a high resolution time stamp"),
            file->name);
    c->this_mtime += 999999999 - ns;
  }
}

// The final rules that override the comparison; returns the decision, rr_none when the
// target is up to date.
static enum remake_reason final_decision(struct update_ctx *c, int deps_changed,
                                         unsigned int depth) {
  struct file *file = c->file;
  if (file->double_colon != nullptr && file->deps == nullptr) {
    TRACE(DEBUG_BASIC, depth, "Target `%s' is double-colon and has no prerequisites.\n",
          file->name);
    return rr_double_colon;
  }
  if (!c->noexist && file->is_target && !deps_changed && file->cmds == nullptr &&
      !always_make_flag) {
    TRACE(DEBUG_VERBOSE, depth, "No recipe for `%s' and no prerequisites actually changed.\n",
          file->name);
    return rr_none;
  }
  if (!c->need.must_make && file->cmds != nullptr && always_make_flag) {
    TRACE(DEBUG_VERBOSE, depth, "Making `%s' due to always-make flag.\n", file->name);
    return rr_always_make;
  }
  if (!c->need.must_make) return rr_none;
  if (c->noexist) return file->phony ? rr_phony : rr_missing;
  return rr_prereq;
}

// The target needs nothing: record it, and use its found path from now on.
static int up_to_date(struct file *file, unsigned int depth) {
  if (ISDB(DEBUG_VERBOSE)) {
    print_spaces(depth);
    printf(_("No need to remake target `%s'"), file->name);
    if (strcmp(file->name, file->hname) != 0) printf(_("; using VPATH name `%s'"), file->hname);
    puts(".");
    fflush(stdout);
  }
  notice_finished_file(file);
  for (struct file *f = file; f != nullptr; f = f->prev) f->name = f->hname;
  return 0;
}

// The target is out of date: start its recipe, or record why it cannot be made.
static int must_remake(struct file *file, unsigned int depth, enum remake_reason why,
                       const struct file *culprit) {
  TRACE(DEBUG_BASIC, depth, "Must remake target `%s'.\n", file->name);
  if (strcmp(file->name, file->hname) != 0) {
    DB(DEBUG_BASIC, (_("  Ignoring VPATH name `%s'.\n"), file->hname));
    file->ignore_vpath = 1;
  }

  remake_file(file, why, culprit);
  if (file->command_state != cs_finished) {
    TRACE(DEBUG_VERBOSE, depth, "Recipe of `%s' is being run.\n", file->name);
    return 0;
  }

  switch (file->update_status) {
    case 0:
      TRACE(DEBUG_BASIC, depth, "Successfully remade target file `%s'.\n", file->name);
      break;
    case 1:
      TRACE(DEBUG_BASIC, depth, "Target file `%s' needs remade under -q.\n", file->name);
      break;
    case 2:
      TRACE(DEBUG_BASIC, depth, "Failed to remake target file `%s'.\n", file->name);
      break;
    default:
      assert(file->update_status >= 0 && file->update_status <= 2);
  }
  file->updated = 1;
  return file->update_status;
}

static int update_file_1(struct file *file, unsigned int depth) {
  TRACE(DEBUG_VERBOSE, depth, "Considering target file `%s'.\n", file->name);
  int status;
  if (already_handled(file, depth, &status)) return status;

  file->no_diag = file->dontcare;
  ++depth;
  chain_head(file)->updating = 1;
  struct file *ofile = file;

  struct update_ctx c = {};
  c.file = file;
  c.depth = depth;
  read_target_mtime(&c);
  file = c.file;
  c.need.must_make = c.noexist;

  find_recipe(file, depth, "Using default recipe for `%s'.\n");

  check_prereqs_of(&c, file);
  for (struct dep *am = file->also_make; am != nullptr; am = am->next)
    check_prereqs_of(&c, am->file);
  if (c.need.must_make || always_make_flag) make_intermediates(&c);

  chain_head(file)->updating = 0;
  chain_head(ofile)->updating = 0;
  TRACE(DEBUG_VERBOSE, depth, "Finished prerequisites of target file `%s'.\n", file->name);

  if (c.running) {
    set_command_state(file, cs_deps_running);
    --depth;
    TRACE(DEBUG_VERBOSE, depth, "The prerequisites of `%s' are being made.\n", file->name);
    return 0;
  }

  if (c.dep_status != 0) {
    // Failure dominates "needs remaking" when -k -q met both.
    file->update_status = (c.dep_status & 2) ? 2 : c.dep_status;
    notice_finished_file(file);
    --depth;
    TRACE(DEBUG_VERBOSE, depth, "Giving up on target file `%s'.\n", file->name);
    if (depth == 0 && keep_going_flag && !just_print_flag && !question_flag)
      error(NILF, _("Target `%s' not remade because of errors."), file->name);
    return file->update_status;
  }

  if (file->command_state == cs_deps_running) set_command_state(file, cs_not_started);

  int deps_changed = compare_prereqs(&c);
  --depth;
  enum remake_reason why = final_decision(&c, deps_changed, depth);
  if (why == rr_none) return up_to_date(file, depth);
  return must_remake(file, depth, why, c.need.newest);
}

static int check_dep(struct file *file, unsigned int depth, file_timestamp this_mtime,
                     struct prereq_need *need) {
  check_update_nesting(file);
  ++depth;
  chain_head(file)->updating = 1;
  struct file *ofile = file;
  int dep_status = 0;

  if (file->phony || !file->intermediate) {
    dep_status = update_file(file, depth);
    file = followed(file);
    file_timestamp mtime = file_mtime(file);
    file = followed(file);
    if (mtime == MTIME_NONEXISTENT || mtime > this_mtime) note_newer(need, file, mtime);
  } else {
    // An intermediate file is looked through rather than made.
    find_recipe(file, depth, "Using default commands for `%s'.\n");
    file = followed(file);
    file_timestamp mtime = file_mtime(file);
    file = followed(file);
    if (mtime != MTIME_NONEXISTENT && mtime > this_mtime) {
      note_newer(need, file, mtime);
    } else {
      if (file->command_state != cs_running) set_command_state(file, cs_not_started);
      int running = 0;
      struct dep **dp = &file->deps;
      while (*dp != nullptr) {
        struct dep *d = *dp;
        struct file *df = d->file = followed(d->file);
        if (chain_head(df)->updating) {
          report_circular(file, df);
          drop_link(dp);
          continue;
        }
        set_file_parent(df, file);
        struct prereq_need maybe = *need;
        dep_status |= check_dep(df, depth, this_mtime, &maybe);
        if (!d->ignore_mtime) *need = maybe;
        d->file = df = followed(df);
        if (dep_status != 0 && !keep_going_flag) break;
        if (df->command_state == cs_running || df->command_state == cs_deps_running) running = 1;
        dp = &d->next;
      }
      if (running) set_command_state(file, cs_deps_running);
    }
  }

  chain_head(file)->updating = 0;
  chain_head(ofile)->updating = 0;
  return dep_status;
}

// The subject of an --explain line: the quoted name, marked while makefiles are remade.
static std::string explained_name(const struct file *file) {
  std::string quoted = std::string("`") + file->name + "'";
  return rebuilding_makefiles ? _("makefile ") + quoted : quoted;
}

// Says on stderr why the recipe of `file` is about to run (--explain).
static void explain_remake(const struct file *file, enum remake_reason why,
                           const struct file *culprit) {
  std::string subject = explained_name(file);
  const char *who = subject.c_str();
  switch (why) {
    case rr_missing:
      error(NILF, _("%s does not exist"), who);
      return;
    case rr_phony:
      error(NILF, _("%s is phony"), who);
      return;
    case rr_always_make:
      error(NILF, _("%s is remade unconditionally (-B)"), who);
      return;
    case rr_double_colon:
      error(NILF, _("%s is a double-colon target without prerequisites"), who);
      return;
    case rr_prereq:
      break;
    case rr_none:
      return;
  }
  if (culprit == nullptr)  // cannot happen: a prerequisite decided it
    return;
  if (culprit->mtime_before_update == MTIME_NEW && !culprit->remade)
    error(NILF, _("%s is older than `%s', which -W marks as new"), who, culprit->name);
  else if (culprit->remade)
    error(NILF, _("%s depends on `%s', which was remade"), who, culprit->name);
  else if (culprit->last_mtime == MTIME_NONEXISTENT)
    error(NILF, _("%s depends on `%s', which does not exist"), who, culprit->name);
  else
    error(NILF, _("%s is older than `%s'"), who, culprit->name);
}

static void remake_file(struct file *file, enum remake_reason why, const struct file *culprit) {
  if (file->cmds == nullptr) {
    if (file->phony || file->is_target) {
      file->update_status = 0;
    } else {
      if (!rebuilding_makefiles || !file->dontcare) complain(file);
      file->update_status = 2;
    }
  } else {
    chop_commands(file->cmds);
    file->remade = 1;
    if (!touch_flag || file->cmds->any_recurse) {
      if (explain_flag) {
        output_lock();
        explain_remake(file, why, culprit);
        output_unlock();
      }
      remake_execute(file);
      return;
    }
    // -t without a recursive line: notice_finished_file touches the file.
    file->update_status = 0;
  }
  notice_finished_file(file);
}

// Whether every line of the recipe runs a sub-make (nothing to touch then).
static bool all_lines_recurse(const struct commands *cmds) {
  for (unsigned int i = 0; i < cmds->ncommand_lines; ++i)
    if (!(cmds->lines_flags[i] & RECIPE_RECURSE)) return false;
  return true;
}

void notice_finished_file(struct file *file) {
  int ran = file->command_state == cs_running;
  int touched = 0;
  file->command_state = cs_finished;
  file->updated = 1;

  if (touch_flag && file->update_status == 0) {
    bool recursive_only =
        file->cmds != nullptr && file->cmds->any_recurse && all_lines_recurse(file->cmds);
    if (!recursive_only && !file->phony && file->cmds != nullptr) {
      file->update_status = touch_file(file);
      count_command_started();
      touched = 1;
    }
  }

  if (file->mtime_before_update == MTIME_UNKNOWN) file->mtime_before_update = file->last_mtime;

  if ((ran && !file->phony) || touched) {
    // Under -n, -q and -t nothing was really made: pretend it is brand new.
    if ((question_flag || just_print_flag || touch_flag) && file->cmds != nullptr &&
        file->cmds->command_lines != nullptr && !all_lines_recurse(file->cmds))
      file->last_mtime = MTIME_NEW;
    else
      file->last_mtime = MTIME_UNKNOWN;
  }

  if (file->double_colon != nullptr) {
    // The chain's time stamp is the newest of its entries, once all are done.
    struct file *head = file->double_colon;
    struct file_rare *r = file_rare_of(head);
    struct file *f = r->dc_unfinished != nullptr ? r->dc_unfinished : head;
    while (f != nullptr && f->updated) f = f->prev;
    r->dc_unfinished = f;
    if (f == nullptr) {
      file_timestamp max_mtime = file->last_mtime;
      for (f = head; f != nullptr; f = f->prev)
        if (max_mtime != MTIME_UNKNOWN &&
            (f->last_mtime == MTIME_UNKNOWN || f->last_mtime > max_mtime))
          max_mtime = f->last_mtime;
      for (f = head; f != nullptr; f = f->prev) f->last_mtime = max_mtime;
    }
  }

  if (ran && file->update_status != -1) {
    for (struct dep *d = file->also_make; d != nullptr; d = d->next) {
      struct file *am = d->file;
      am->command_state = cs_finished;
      am->updated = 1;
      am->update_status = file->update_status;
      if (!am->phony) f_mtime(am, 0);
    }
  } else if (file->update_status == -1) {
    file->update_status = 0;
  }
}

static void complain(struct file *file) {
  // Blame the missing file deeper down when this one was only looked through.
  for (struct dep *d = file->deps; d != nullptr; d = d->next) {
    if (d->file->updated && d->file->update_status > 0 && file->no_diag) {
      complain(d->file);
      return;
    }
  }

  if (!keep_going_flag) {
    if (file->parent == nullptr)
      fatal(NILF, _("%sNo rule to make target `%s'%s"), "", file->name, "");
    fatal(NILF, _("%sNo rule to make target `%s', needed by `%s'%s"), "", file->name,
          file->parent->name, "");
  }
  if (file->parent == nullptr)
    error(NILF, _("%sNo rule to make target `%s'%s"), "*** ", file->name, ".");
  else
    error(NILF, _("%sNo rule to make target `%s', needed by `%s'%s"), "*** ", file->name,
          file->parent->name, ".");
  file->no_diag = 0;
}

// Retries a system call while it is interrupted by a signal.
// Reports a failed step of touching and closes the descriptor.
static int touch_failed(const char *what, struct file *file, int fd) {
  perror_with_name(what, file->name);
  if (fd >= 0) close(fd);
  return 1;
}

int touch_file(struct file *file) {
  if (!silent_flag) message(0, "touch %s", file->name);
  fs_forget_statuses();
  if (ar_name(file->name)) return ar_touch(file->name);

  int fd = open(file->name, O_RDWR | O_CREAT, 0666);
  if (fd < 0) return touch_failed("touch: open: ", file, -1);

  // Rewriting the first byte with itself changes the time but not the contents.
  struct stat st;
  if (fs_fstat(fd, &st) < 0) return touch_failed("touch: fstat: ", file, fd);
  char buf = 'x';
  if (read(fd, &buf, 1) < 0) return touch_failed("touch: read: ", file, fd);
  if (lseek(fd, 0L, SEEK_SET) < 0L) return touch_failed("touch: lseek: ", file, fd);
  if (write(fd, &buf, 1) < 0) return touch_failed("touch: write: ", file, fd);

  if (st.st_size == 0) {
    // The write added an x to an empty file: empty it again.
    close(fd);
    fd = open(file->name, O_RDWR | O_TRUNC, 0666);
    if (fd < 0) return touch_failed("touch: open: ", file, -1);
  }
  close(fd);
  return 0;
}
