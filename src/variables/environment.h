// The environment given to recipes, and the variables every run defines.
#pragma once

#include "variables/variable.h"

// Null-terminated, allocated array of "NAME=value" texts for the recipe of
// `file` (the current scope chain when `file` is null).
char **target_environment(struct file *file);
// Start-up definitions: MAKELEVEL, MAKE_VERSION, SHELL, MAKEFILES, $(@D) and kin.
void define_automatic_variables(void);
