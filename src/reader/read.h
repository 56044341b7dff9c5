// Reading makefiles: loading and include search, the statement parser, conditionals,
// multi-line definitions, rule recording and name lists.
#pragma once

#include <stdio.h>

#include "core/misc.h"
#include "variables/variable.h"

struct dep;
struct nameseq;
struct commands;

// Read flags given to eval_makefile and kept in the `changed` field of the makefile list.
#define MF_NO_DEFAULT_GOAL 1
#define MF_INCLUDED 2
#define MF_DONTCARE 4
#define MF_NO_TILDE 8

// Name-list options of parse_file_seq.
#define NAMES_KEEP_DOT_SLASH 1
#define NAMES_NO_ARCHIVE 2
#define NAMES_NO_GLOB 4
#define NAMES_EXISTING_ONLY 8
#define NAMES_NO_INTERN 16

// One makefile or text being read.
struct ebuffer {
  char *buffer;    // start of the current logical line
  char *bufnext;   // text input: where the next line starts
  char *bufstart;  // start of the line buffer or of the whole text
  unsigned int size;
  FILE *fp;        // the open file, or null for text input
  struct floc floc;
};

// Modifiers found before an assignment or directive.
struct vmodifiers {
  unsigned int assign_v : 1;
  unsigned int define_v : 1;
  unsigned int undefine_v : 1;
  unsigned int export_v : 1;
  unsigned int override_v : 1;
  unsigned int private_v : 1;
};

enum make_word_type {
  w_bogus = 0,
  w_eol,
  w_static,
  w_variable,
  w_colon,
  w_dcolon,
  w_semicolon,
  w_varassign
};

struct conditionals {
  unsigned int if_cmds;
  unsigned int allocated;
  char *ignoring;
  char *seen_else;
};

extern const struct floc *reading_file;
extern const char **include_directories;

// Loading.
struct dep *read_all_makefiles(const char **makefiles);
int eval_makefile(const char *filename, int flags);
void eval_buffer(char *buffer);
void construct_include_path(const char **arg_dirs);
char *tilde_expand(const char *name);
long readline(struct ebuffer *ebuf);

// Statements.
void eval(struct ebuffer *ebuf, int set_default);
char *parse_var_assignment(const char *line, struct vmodifiers *vmod);
enum make_word_type get_next_mword(char *buffer, char *delim, char **startp, unsigned int *length);
void remove_comments(char *line);

// Conditionals.
struct conditionals *install_conditionals(struct conditionals *new_conditionals);
void restore_conditionals(struct conditionals *saved);
int conditional_line(char *line, int len, const struct floc *flocp);

// Definitions.
struct variable *do_define(char *name, enum variable_origin origin, struct ebuffer *ebuf);
void do_undefine(char *name, enum variable_origin origin, struct ebuffer *ebuf);

// Rules and name lists.
void record_files(struct nameseq *filenames, const char *pattern, const char *pattern_percent,
                  char *depstr, unsigned int cmds_started, char *commands,
                  unsigned int commands_idx, int two_colon, const struct floc *flocp);
void *parse_file_seq(char **stringp, unsigned int size, int stopchar, const char *prefix,
                     int flags);
#define PARSE_FILE_SEQ(s, t, c, p, f) \
  (struct t *) parse_file_seq((s), sizeof (struct t), (c), (p), (f))
char *find_char_unquote(char *string, int stop1, int stop2, int blank, int ignorevars);
char *find_percent(char *pattern);
const char *find_percent_cached(const char **stringp);
