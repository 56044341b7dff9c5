// Multi-line definitions: define reads its body lines itself, counting nested
// define/endef pairs, then defines the variable with the operator given; undefine.
#include "reader/define.h"

#include <stdlib.h>
#include <string.h>

#include "core/misc.h"
#include "reader/eval.h"
#include "reader/readline.h"
#include "variables/assign.h"
#include "variables/expand.h"
#include "variables/variable.h"

// Whether `p` starts with the directive word `word` followed by a blank or the end.
static bool starts_with_word(const char *p, const char *word, size_t len) {
  return strncmp(p, word, len) == 0 && (p[len] == '\0' || isblank_char(p[len]));
}

// The expanded name of a define/undefine, trimmed; fatal when empty.  `*alloc` is the
// allocation to free.
static char *expanded_name(const char *text, const struct floc *flocp, char **alloc) {
  char *var = allocated_variable_expand(text);
  char *n = next_token(var);
  if (*n == '\0') fatal(flocp, _("empty variable name"));
  char *e = n + strlen(n);
  while (e > n && isblank_char(e[-1])) --e;
  *e = '\0';
  *alloc = var;
  return n;
}

struct variable *do_define(char *name, enum variable_origin origin, struct ebuffer *ebuf) {
  struct floc defstart = ebuf->floc;
  // Account for the define line itself, so that the body lines are numbered exactly.
  ebuf->floc.lineno += static_cast<unsigned long>(ebuf->pending_lines);
  ebuf->pending_lines = 0;

  enum variable_flavor flavor = f_recursive;
  char *op_end = parse_variable_definition(name, &flavor);
  if (op_end != nullptr) {
    if (*next_token(op_end) != '\0')
      error(&defstart, _("extraneous text after `define' directive"));
    op_end[flavor == f_recursive ? -1 : -2] = '\0';
  } else {
    flavor = f_recursive;
  }

  char *alloc;
  char *varname = expanded_name(name, &defstart, &alloc);

  size_t size = 100;
  size_t idx = 0;
  char *body = static_cast<char *>(xmalloc(size + 1));
  int nlevels = 1;
  for (;;) {
    long nlines = readline(ebuf);
    if (nlines < 0) fatal(&defstart, _("missing `endef', unterminated `define'"));
    char *line = ebuf->buffer;
    collapse_continuations(line);

    if (line[0] != cmd_prefix) {
      char *p = next_token(line);
      if (starts_with_word(p, "define", 6)) {
        ++nlevels;
      } else if (starts_with_word(p, "endef", 5)) {
        p += 5;
        remove_comments(p);
        if (*next_token(p) != '\0')
          error(&ebuf->floc, _("extraneous text after `endef' directive"));
        if (--nlevels == 0) {
          ebuf->floc.lineno += static_cast<unsigned long>(nlines);
          break;
        }
      }
    }

    size_t len = strlen(line);
    if (idx + len + 1 > size) {
      size = (idx + len) * 2;
      body = static_cast<char *>(xrealloc(body, size + 1));
    }
    memcpy(body + idx, line, len);
    idx += len;
    body[idx++] = '\n';
    ebuf->floc.lineno += static_cast<unsigned long>(nlines);
  }

  // The last newline is not part of the value.
  body[idx > 0 ? idx - 1 : 0] = '\0';
  struct variable *v = do_variable_definition(&defstart, varname, body, origin, flavor, 0);
  free(body);
  free(alloc);
  return v;
}

void do_undefine(char *name, enum variable_origin origin, struct ebuffer *ebuf) {
  char *alloc;
  char *varname = expanded_name(name, &ebuf->floc, &alloc);
  undefine_variable_in_set(varname, static_cast<unsigned int>(strlen(varname)), origin,
                           &global_variable_set);
  free(alloc);
}
