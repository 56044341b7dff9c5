// Multi-line definitions (define ... endef) and undefine.
#pragma once

#include "variables/variable.h"

struct ebuffer;

// Reads the body of a define whose text after the word "define" is `name` (a name and
// an optional operator) from `ebuf` up to its endef, defines it, returns the variable.
struct variable *do_define(char *name, enum variable_origin origin, struct ebuffer *ebuf);
// Removes the variable named by the expansion of `name` from the global set when
// `origin` is at least its own.
void do_undefine(char *name, enum variable_origin origin, struct ebuffer *ebuf);
