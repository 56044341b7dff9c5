// Recipes: splitting into lines with their flags, automatic variables, running a file's
// recipe, the recipe listing; fatal signals and deletion of half-made targets.
#pragma once

#include <signal.h>

#include "core/misc.h"

struct file;
struct child;

#define RECIPE_RECURSE 1
#define RECIPE_SILENT 2
#define RECIPE_NOERROR 4

struct commands {
  struct floc fileinfo;         // where the recipe begins; no file name for built-ins
  char *commands;               // the recipe text, lines joined by newlines
  unsigned int ncommand_lines;  // 0 until split
  char **command_lines;         // null until chop_commands runs
  char *lines_flags;            // one RECIPE_* byte per line
  int any_recurse;
};

void chop_commands(struct commands *cmds);
void set_file_variables(struct file *file);
void execute_file_commands(struct file *file);
void print_commands(const struct commands *cmds);

extern int handling_fatal_signal;
// Set by the handler: the signal whose work the main flow still has to do.
extern volatile sig_atomic_t fatal_signal_pending;
// The handler of the fatal signals: does the minimum and leaves the work to the main flow
// when jobs exist (it finishes itself when none does).
void fatal_error_signal(int sig);
// Called where the job list is consistent: finishes a pending fatal signal (no return then).
void handle_pending_fatal_signal(void);
// Starts handling a pending fatal signal (deleting the running jobs' targets) without
// waiting for the children; for the reaper, which has just collected one of them.
void begin_pending_fatal_signal(void);
// While a fatal signal is handled: deletes the targets of a job just collected, if the
// job changed them after they were first looked at.
void recheck_child_targets(struct child *child);
void delete_child_targets(struct child *child);
void delete_target(struct file *file, const char *on_behalf_of);
