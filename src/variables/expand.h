// The expansion engine: one shared output buffer, variable references and their expansion.
#pragma once

#include "core/misc.h"

struct file;
struct variable;

extern char *variable_buffer;                // the shared output buffer
extern unsigned int variable_buffer_length;  // its allocated size
extern const struct floc **expanding_var;    // the position fatal expansion errors report

// The start of the output buffer (created on first use), emptied.
char *initialize_variable_output(void);
// Appends `length` bytes at `ptr` (growing the buffer); returns the end.
char *variable_buffer_output(char *ptr, const char *string, unsigned int length);
// Expands `string` (its first `length` bytes; all of it when negative) into the
// buffer at `line` (its start when null); returns where the result starts.
char *variable_expand_string(char *line, const char *string, long length);
// The expansion of `line` at the buffer start, valid until the next expansion.
char *variable_expand(const char *line);
// The same in the scope chain of `file` and with its recipe's position.
char *variable_expand_for_file(const char *line, struct file *file);
// The same, allocated for the caller; the shared buffer is left as it was.
char *allocated_variable_expand_for_file(const char *line, struct file *file);
#define allocated_variable_expand(line) \
  allocated_variable_expand_for_file((line), static_cast<struct file *>(nullptr))
// The allocated value of the recursive variable `v`, expanded (in `file`'s
// scope chain when given), with recursion detection and target-specific +=.
char *recursively_expand_for_file(struct variable *v, struct file *file);
#define recursively_expand(v) recursively_expand_for_file((v), static_cast<struct file *>(nullptr))
// Between these two calls (which nest), variables removed and values replaced stay
// allocated, as those of a variable being expanded do, so that a caller may keep
// pointers to variable records across expansions that redefine or remove them.
void hold_variable_records(void);
void release_variable_records(void);
// The allocated expansion of [str, end) (to the NUL when `end` is null).
char *expand_argument(const char *str, const char *end);
// Hands the current buffer to the caller and starts a fresh one ...
void install_variable_buffer(char **bufp, unsigned int *lenp);
// ... which this frees, reinstating the saved buffer.
void restore_variable_buffer(char *buf, unsigned int len);
