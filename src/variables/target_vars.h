// Target- and pattern-specific variables and the scope chain of each file.
#pragma once

#include "variables/variable.h"

struct vmodifiers;
struct nameseq;

// One pattern-specific definition.
struct pattern_var {
  struct pattern_var *next;
  const char *suffix;  // the text after the `%` of `target`
  const char *target;  // the pattern, interned
  unsigned int len;    // strlen(target)
  unsigned long seq;   // creation order: the list is in order of (len, seq)
  struct variable variable;
};

// All pattern-specific definitions, shortest pattern first.
extern struct pattern_var *pattern_vars;

// Records the assignment `defn` for every name of `filenames` (consumed).
void record_target_var(struct nameseq *filenames, char *defn, enum variable_origin origin,
                       struct vmodifiers *vmod, const struct floc *flocp);
// A new definition for pattern `target` (whose `%` is at `suffix`), in list order.
struct pattern_var *create_pattern_var(const char *target, const char *suffix);
// The next definition after `start` (or the first) whose pattern matches `target`.
struct pattern_var *lookup_pattern_var(struct pattern_var *start, const char *target);
// Discards every pattern-specific definition.
void free_pattern_vars(void);
// Counts the changes that can alter the scope chains of files (a file's parent,
// the variables in a file's own set, a set freed or merged); a chain linked
// since the last change is still right.
// 32 bits, as kept in every file record: when it wraps, every record's mark is cleared,
// so that no chain is taken for right because the count came round to its mark.
extern unsigned int scope_chain_epoch;
void advance_scope_chain_epoch(void);

// Makes sure `file` has its scope chain; unless `reading`, with its pattern-specific set.
void initialize_file_variables(struct file *file, int reading);
// Sets the target on whose behalf `file` is made (whose variables it inherits).
void set_file_parent(struct file *file, struct file *parent);
// Frees the scope of `file` when its own set is empty and it has no pattern-specific
// or double-colon links, so that the next initialize_file_variables builds it afresh.
void release_file_variables(struct file *file);
