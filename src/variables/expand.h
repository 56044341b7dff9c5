// The expansion engine: one shared output buffer, variable references and their expansion.
#pragma once

#include "core/misc.h"

struct file;
struct variable;

extern char *variable_buffer;
extern unsigned int variable_buffer_length;
extern const struct floc **expanding_var;
extern int warn_undefined_variables_flag;

char *initialize_variable_output(void);
char *variable_buffer_output(char *ptr, const char *string, unsigned int length);
char *variable_expand_string(char *line, const char *string, long length);
char *variable_expand(const char *line);
char *variable_expand_for_file(const char *line, struct file *file);
char *allocated_variable_expand_for_file(const char *line, struct file *file);
#define allocated_variable_expand(line) allocated_variable_expand_for_file((line), (struct file *) 0)
char *recursively_expand_for_file(struct variable *v, struct file *file);
#define recursively_expand(v) recursively_expand_for_file((v), (struct file *) 0)
char *expand_argument(const char *str, const char *end);
void install_variable_buffer(char **bufp, unsigned int *lenp);
void restore_variable_buffer(char *buf, unsigned int len);
