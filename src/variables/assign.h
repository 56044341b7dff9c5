// Assignments: recognising the four operators and defining a variable with
// the flavor and origin of the assignment.
#pragma once

#include "variables/variable.h"

// Position just after the assignment operator of `p`, or null when `p` is not
// an assignment; stores the operator's flavor.
char *parse_variable_definition(const char *p, enum variable_flavor *flavor);
// Fills the working record `v` (expanded name, value pointing into `line`,
// flavor); null when `line` is not an assignment.
struct variable *assign_variable_definition(struct variable *v, char *line);
// Parses `line` and performs the assignment; null when it is not one.
struct variable *try_variable_definition(const struct floc *flocp, char *line,
                                         enum variable_origin origin, int target_var);
// Defines `varname` by the rules of `flavor`; `target_var` means in the
// current chain's first set with target-specific +=.
struct variable *do_variable_definition(const struct floc *flocp, const char *varname,
                                        const char *value, enum variable_origin origin,
                                        enum variable_flavor flavor, int target_var);
