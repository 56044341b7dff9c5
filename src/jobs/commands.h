// Recipes: splitting into lines with their flags, automatic variables, running a file's
// recipe, the recipe listing.
#pragma once

#include "core/misc.h"

struct file;

#define RECIPE_RECURSE 1
#define RECIPE_SILENT 2
#define RECIPE_NOERROR 4

struct commands {
  struct floc fileinfo;         // where the recipe begins; no file name for built-ins
  char *commands;               // the recipe text, lines joined by newlines
  unsigned int ncommand_lines;  // 0 until split
  char **command_lines;         // null until chop_commands runs
  char *lines_flags;            // one RECIPE_* byte per line
  int any_recurse;              // some line is RECIPE_RECURSE (+ or $(MAKE)); set by chop_commands
};

void chop_commands(struct commands *cmds);
void set_file_variables(struct file *file);
void execute_file_commands(struct file *file);
void print_commands(const struct commands *cmds);
