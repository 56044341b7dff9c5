// The environment given to recipes, and the variables every run defines.
#pragma once

#include "variables/variable.h"

extern const char *default_shell;  // "/bin/sh": the shell when SHELL names none
extern struct variable shell_var;  // SHELL as found in the environment, given to recipes
// Records the environment's SHELL value, passed on to recipes in place of the makefile's.
void set_environment_shell(const char *value);
extern int export_all_variables;  // bare `export` or .EXPORT_ALL_VARIABLES: export every variable
// Turns exporting every variable on (bare `export`, .EXPORT_ALL_VARIABLES) or off (bare `unexport`).
void set_export_all_variables(int on);

// Null-terminated, allocated array of "NAME=value" texts for the recipe of
// `file` (the current scope chain when `file` is null).
char **target_environment(struct file *file);
// Start-up definitions: MAKELEVEL, MAKE_VERSION, SHELL, MAKEFILES, $(@D) and kin.
void define_automatic_variables(void);
