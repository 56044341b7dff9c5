// Conditional directives: a stack of nesting levels per makefile or text, each either
// read, not yet taken, or done; ifeq/ifneq argument forms and else-if chains.
#include "reader/conditional.h"

#include <stdlib.h>
#include <string.h>

#include "core/misc.h"
#include "variables/expand.h"
#include "variables/variable.h"

static struct conditionals toplevel_conditionals;
static struct conditionals *conditionals = &toplevel_conditionals;

struct conditionals *install_conditionals(struct conditionals *new_conditionals) {
  struct conditionals *saved = conditionals;
  memset(new_conditionals, 0, sizeof *new_conditionals);
  conditionals = new_conditionals;
  return saved;
}

void restore_conditionals(struct conditionals *saved) {
  free(conditionals->ignoring);
  free(conditionals->seen_else);
  conditionals = saved;
}

unsigned int conditional_depth(void) { return conditionals->if_cmds; }

void reset_conditionals(void) {
  conditionals = &toplevel_conditionals;
  toplevel_conditionals.if_cmds = 0;
  toplevel_conditionals.ignored_levels = 0;
}

// Sets the state of level `o`, keeping the count of ignored levels.
static void set_level_state(unsigned int o, char state) {
  char *slot = &conditionals->ignoring[o];
  conditionals->ignored_levels += (state != 0) - (*slot != 0);
  *slot = state;
}

// Opens a new innermost level in `state`.
static void open_level(char state) {
  struct conditionals *c = conditionals;
  if (c->if_cmds == c->allocated) {
    // Grown geometrically so that very deep nesting stays linear.
    c->allocated = c->allocated < 5 ? 5 : c->allocated * 2;
    c->ignoring = static_cast<char *>(xrealloc(c->ignoring, c->allocated));
    c->seen_else = static_cast<char *>(xrealloc(c->seen_else, c->allocated));
  }
  c->ignoring[c->if_cmds] = 0;
  c->seen_else[c->if_cmds] = 0;
  ++c->if_cmds;
  set_level_state(c->if_cmds - 1, state);
}

// Closes the innermost level.
static void close_level(void) {
  set_level_state(conditionals->if_cmds - 1, 0);
  --conditionals->if_cmds;
}

static int result(void) { return conditionals->ignored_levels > 0 ? 1 : 0; }

enum cond_kind { c_ifdef, c_ifndef, c_ifeq, c_ifneq, c_else, c_endif, c_none };

static enum cond_kind classify(const char *word, int len) {
  static const struct {
    const char *name;
    int len;
    enum cond_kind kind;
  } table[] = {{"ifdef", 5, c_ifdef}, {"ifndef", 6, c_ifndef}, {"ifeq", 4, c_ifeq},
               {"ifneq", 5, c_ifneq}, {"else", 4, c_else},     {"endif", 5, c_endif}};
  for (const auto &t : table)
    if (t.len == len && memcmp(t.name, word, static_cast<size_t>(len)) == 0) return t.kind;
  return c_none;
}

// ifdef/ifndef: whether the single word the argument expands to names a variable with
// a non-empty stored value; -1 when the argument is not exactly one word.
static int eval_ifdef(const char *arg) {
  char *var = allocated_variable_expand(arg);
  char *p = next_token(var);
  char *e = end_of_token(p);
  if (e == p || *next_token(e) != '\0') {
    free(var);
    return -1;
  }
  struct variable *v = lookup_variable(p, static_cast<unsigned int>(e - p));
  int defined = v != nullptr && v->value[0] != '\0';
  free(var);
  return defined;
}

// Splits the ifeq/ifneq argument text (modified in place) into its two arguments;
// false on bad syntax.  `*rest` is left after the closing parenthesis or quote.
static bool split_ifeq_args(char *line, char **arg1, char **arg2, char **rest) {
  char termin = *line == '(' ? ',' : *line;
  if (termin != ',' && termin != '"' && termin != '\'') return false;
  char *s1 = ++line;
  char *s2;
  if (termin == ',') {
    int count = 0;
    for (; *line != '\0'; ++line) {
      if (*line == '(') {
        ++count;
      } else if (*line == ')') {
        --count;
      } else if (*line == ',' && count <= 0) {
        break;
      }
    }
    if (*line == '\0') return false;
    char *e = line;
    while (e > s1 && isblank_char(e[-1])) --e;
    *line++ = '\0';
    *e = '\0';
    s2 = line = next_token(line);
    count = 0;
    for (; *line != '\0'; ++line) {
      if (*line == '(') {
        ++count;
      } else if (*line == ')') {
        if (count == 0) break;
        --count;
      }
    }
    if (*line == '\0') return false;
    *line++ = '\0';
  } else {
    line = strchr(line, termin);
    if (line == nullptr) return false;
    *line++ = '\0';
    line = next_token(line);
    char t2 = *line;
    if (t2 == ')') {
      s2 = line;  // the second argument is empty
      *line++ = '\0';
    } else if (t2 == '"' || t2 == '\'') {
      s2 = ++line;
      line = strchr(line, t2);
      if (line == nullptr) return false;
      *line++ = '\0';
    } else {
      return false;
    }
  }
  *arg1 = s1;
  *arg2 = s2;
  *rest = line;
  return true;
}

// ifeq/ifneq: 1 when the expansions are equal, 0 when not, -1 on bad syntax.
static int eval_ifeq(char *line, const char *cmdname, const struct floc *flocp) {
  char *s1, *s2, *rest;
  if (!split_ifeq_args(line, &s1, &s2, &rest)) return -1;
  if (*next_token(rest) != '\0') error(flocp, _("Extraneous text after `%s' directive"), cmdname);
  char *a1 = allocated_variable_expand(s1);
  const char *a2 = variable_expand(s2);
  int equal = strcmp(a1, a2) == 0;
  free(a1);
  return equal;
}

// else, possibly followed by another conditional (an else-if chain).
static void handle_else(char *line, const struct floc *flocp) {
  if (conditionals->if_cmds == 0) fatal(flocp, _("extraneous `%s'"), "else");
  unsigned int o = conditionals->if_cmds - 1;
  if (conditionals->seen_else[o]) fatal(flocp, _("only one `else' per conditional"));

  char state = conditionals->ignoring[o];
  set_level_state(o, state == 1 ? 0 : 2);
  if (*line == '\0') {
    conditionals->seen_else[o] = 1;
    return;
  }

  char *word = line;
  int len = static_cast<int>(end_of_token(word) - word);
  enum cond_kind kind = classify(word, len);
  if (kind == c_else || kind == c_endif || conditional_line(word, len, flocp) < 0) {
    error(flocp, _("Extraneous text after `%s' directive"), "else");
    return;
  }
  // Merge the level just opened into this one.
  char inner = conditionals->ignoring[o + 1];
  close_level();
  if (conditionals->ignoring[o] < 2) set_level_state(o, inner);
}

int conditional_line(char *line, int len, const struct floc *flocp) {
  enum cond_kind kind = classify(line, len);
  if (kind == c_none) return -2;
  const char *cmdname = kind == c_ifdef    ? "ifdef"
                        : kind == c_ifndef ? "ifndef"
                        : kind == c_ifeq   ? "ifeq"
                        : kind == c_ifneq  ? "ifneq"
                        : kind == c_else   ? "else"
                                           : "endif";
  line = next_token(line + len);

  if (kind == c_endif) {
    if (*line != '\0') error(flocp, _("Extraneous text after `%s' directive"), cmdname);
    if (conditionals->if_cmds == 0) fatal(flocp, _("extraneous `%s'"), cmdname);
    close_level();
    return result();
  }
  if (kind == c_else) {
    handle_else(line, flocp);
    return result();
  }

  // Inside a branch that is not read, the arguments are not even expanded.
  if (conditionals->ignored_levels > 0) {
    open_level(1);
    return 1;
  }
  int truth;
  if (kind == c_ifdef || kind == c_ifndef) {
    truth = eval_ifdef(line);
    if (truth < 0) return -1;
    if (kind == c_ifndef) truth = !truth;
  } else {
    truth = eval_ifeq(line, cmdname, flocp);
    if (truth < 0) return -1;
    if (kind == c_ifneq) truth = !truth;
  }
  open_level(truth ? 0 : 1);
  return result();
}
