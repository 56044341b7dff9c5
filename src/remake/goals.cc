// The goal loop: considers the unfinished goals pass after pass, letting jobs start
// and end between passes, and folds each finished goal's outcome into one status.
#include <stdlib.h>

#include "driver/run.h"
#include "driver/switches.h"
#include "files/file.h"
#include "jobs/job.h"
#include "remake/remake.h"

unsigned int considered;

// Sets the switches for updating one makefile: really remade unless it is also a goal.
// saved: the switches in effect when the goal loop began.
static void set_makefile_flags(const struct file *file, const struct update_mode *saved) {
  set_update_mode(file->cmd_target ? *saved : update_mode{0, 0, 0});
}

// Result of considering one goal in one pass.
struct goal_pass {
  int stop;             // end the pass here
  int any_not_updated;  // some entry of the goal's chain is not finished
};

// Considers every entry of one goal's double-colon chain; updates *status.
static struct goal_pass consider_goal(struct dep *g, int *status, const struct update_mode *saved) {
  struct goal_pass r = {0, 0};
  struct file *file = g->file->double_colon ? g->file->double_colon : g->file;
  for (; file != nullptr; file = file->prev) {
    file->dontcare = g->dontcare;
    file = followed_file(file);
    if (rebuilding_makefiles) set_makefile_flags(file, saved);

    unsigned int ocommands_started = commands_started;
    int x = update_file(file, rebuilding_makefiles ? 1 : 0);
    file = followed_file(file);
    if (commands_started > ocommands_started) g->changed = 1;

    if ((x != 0 || file->updated) && *status < 1) {
      if (file->update_status != 0) {
        *status = file->update_status;
        r.stop = question_flag && !keep_going_flag && !rebuilding_makefiles;
      } else {
        file_timestamp mtime = file->last_mtime != MTIME_UNKNOWN
                                   ? file->last_mtime
                                   : f_mtime(file, !rebuilding_makefiles);
        file = followed_file(file);
        if (file->updated && g->changed && mtime != file->mtime_before_update) {
          // A makefile "remade" under -n or -q was not really changed.
          if (!rebuilding_makefiles || (!just_print_flag && !question_flag)) *status = 0;
          if (rebuilding_makefiles && file->dontcare) r.stop = 1;
        }
      }
    }

    if (!file->updated) r.any_not_updated = 1;
    file->dontcare = 0;
    if (r.stop) break;
  }
  return r;
}

// Prints why nothing happened for a finished goal that needed nothing.
static void notice_goal(const struct dep *g) {
  struct file *file = g->file;
  file = followed_file(file);
  if (rebuilding_makefiles || file->update_status != 0 || g->changed || silent_flag ||
      question_flag)
    return;
  if (file->phony || file->cmds == nullptr)
    message(1, _("Nothing to be done for `%s'."), file->name);
  else
    message(1, _("`%s' is up to date."), file->name);
}

int update_goal_chain(struct dep *goals_in) {
  const struct update_mode saved = current_update_mode();
  int status = -1;

  if (!rebuilding_makefiles) prefetch_statuses(goals_in);
  struct dep *pending = copy_dep_chain(goals_in);
  for (struct dep *g = pending; g != nullptr; g = g->next) g->changed = 0;
  considered = 1;

  while (pending != nullptr) {
    start_waiting_jobs();
    reap_children(1, 0);

    struct dep *prev = nullptr;
    struct dep *g = pending;
    bool cut_short = false;
    while (g != nullptr) {
      struct goal_pass r = consider_goal(g, &status, &saved);
      if (!r.stop && r.any_not_updated) {
        prev = g;
        g = g->next;
        continue;
      }
      // The goal is finished: report it and take it off the list.
      notice_goal(g);
      struct dep *next = g->next;
      if (prev == nullptr)
        pending = next;
      else
        prev->next = next;
      free_dep(g);
      g = next;
      if (r.stop) {
        cut_short = true;
        break;
      }
    }
    if (!cut_short) considered = !considered;
  }

  if (rebuilding_makefiles) set_update_mode(saved);
  return status;
}
