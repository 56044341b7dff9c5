// The statement parser: classifies each logical line of a makefile or text and carries
// it out (assignments, directives, rules with their recipes); chooses the default goal.
#pragma once

struct ebuffer;

// Modifiers found before an assignment or directive.
struct vmodifiers {
  unsigned int assign_v : 1;  // an assignment, define or undefine follows the modifiers
  unsigned int define_v : 1;
  unsigned int undefine_v : 1;
  unsigned int export_v : 1;
  unsigned int override_v : 1;
  unsigned int private_v : 1;
};

// Word types returned by get_next_mword.
enum make_word_type {
  w_bogus = 0,
  w_eol,        // end of line
  w_static,     // a word without references, or a one-character delimiter word
  w_variable,   // a word containing a variable reference
  w_colon,      // :
  w_dcolon,     // ::
  w_semicolon,  // ;
  w_varassign   // =, :=, +=, ?=
};

// Parses every line of `ebuf`; rules read here may set the default goal when set_default.
void eval(struct ebuffer *ebuf, int set_default);
// Scans the modifiers of `line`; returns where the assignment (or the name after
// define/undefine) starts, with vmod->assign_v set, or the line's first word otherwise.
char *parse_var_assignment(const char *line, struct vmodifiers *vmod);
// Type, start and length of the next word of `buffer`; `delim` lists extra
// one-character delimiters (may be null).
enum make_word_type get_next_mword(char *buffer, char *delim, char **startp, unsigned int *length);
// Cuts `line` at its first unescaped `#`.
void remove_comments(char *line);
