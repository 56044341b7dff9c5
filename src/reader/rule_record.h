// Recording a complete rule: file records, prerequisite links and the recipe, or a
// pattern rule for targets containing `%`.
#pragma once

struct nameseq;
struct floc;
struct file;

// Records the rule; consumes `filenames`.  `depstr` (null for none) is the caller's
// writable text, changed in place and not kept.  `commands` holds `commands_idx` bytes
// of recipe text starting at line `cmds_started`.
void record_files(struct nameseq *filenames, const char *pattern, const char *pattern_percent,
                  char *depstr, unsigned int cmds_started, char *commands,
                  unsigned int commands_idx, int two_colon, const struct floc *flocp);
// Drops what is known of the end of f's prerequisite list: called when the list is
// replaced other than by appending.
void forget_deps_tail(const struct file *f);

// Set by the special targets .POSIX, .ONESHELL and .SECONDEXPANSION.
extern int posix_pedantic;
extern int one_shell;         // each recipe runs as one shell invocation
extern int second_expansion;  // prerequisite lists are expanded a second time when snapped
