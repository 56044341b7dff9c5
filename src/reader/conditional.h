// Conditional directives (ifdef, ifndef, ifeq, ifneq, else, endif): the nesting state
// of the makefile or text being read and whether its lines are being ignored.
#pragma once

struct floc;

// The conditional nesting of one makefile or text.
struct conditionals {
  unsigned int if_cmds;    // open conditionals
  unsigned int allocated;  // capacity of the two arrays
  char *ignoring;          // per level: 0 read, 1 not read (no branch taken yet), 2 branch taken
  char *seen_else;         // per level: a plain else has been seen
  unsigned int ignored_levels;  // levels whose `ignoring` is nonzero
};

// Clears `new_conditionals`, makes it current and returns the previous record.
struct conditionals *install_conditionals(struct conditionals *new_conditionals);
// Frees the current record's arrays and makes `saved` current again.
void restore_conditionals(struct conditionals *saved);
// -2: the first `len` characters of `line` are no conditional directive; -1: bad syntax;
// otherwise 1 when the following lines are to be ignored, 0 when they are read.
int conditional_line(char *line, int len, const struct floc *flocp);
// Number of conditionals open in the current record.
unsigned int conditional_depth(void);
// Makes the top-level record current and empty again (for a harness that carries on
// after a fatal error; the records installed since are abandoned).
void reset_conditionals(void);
