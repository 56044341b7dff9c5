// The expansion engine: variable references and function calls in a text are
// replaced by their values, written into one shared, growing output buffer.
#include "variables/expand.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "driver/switches.h"
#include "files/file.h"
#include "functions/function.h"
#include "jobs/commands.h"
#include "reader/nameseq.h"
#include "reader/read.h"
#include "variables/variable.h"

char *variable_buffer = nullptr;
unsigned int variable_buffer_length = 0;
const struct floc **expanding_var = &reading_file;

// Size of a fresh output buffer.
static const unsigned int INITIAL_BUFFER_SIZE = 200;

// Number of recursive-variable expansions in progress.
static unsigned int expansion_depth = 0;

// ---- Runaway nesting ----
// References nested without end (a chain of variables each naming the next,
// or names built from names) recurse once per level; rather than overflow the
// stack, expansion stops with a message when the stack in use exceeds a budget.

static uintptr_t stack_top;     // the shallowest frame seen in the engine
static uintptr_t stack_budget;  // bytes of stack the engine may use below it

// The usable stack less an eighth for deeper frames.
static uintptr_t compute_stack_budget(void) {
  const size_t limit = usable_stack_size();
  return static_cast<uintptr_t>(limit - limit / 8);
}

// Fatal when the nesting at the reference to `name` uses too much stack.
static void check_nesting(const char *name, size_t length) {
  uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (here > stack_top) stack_top = here;
  if (stack_budget == 0) stack_budget = compute_stack_budget();
  if (stack_top - here > stack_budget) {
    if (length > 80) length = 80;  // enough of a name built from names
    fatal(*expanding_var,
          _("recursion too deep in expansion of `%.*s' (more than %lu KiB of stack in use)"),
          static_cast<int>(length), name, static_cast<unsigned long>(stack_budget >> 10));
  }
}

char *initialize_variable_output(void) {
  if (variable_buffer == nullptr) {
    variable_buffer_length = INITIAL_BUFFER_SIZE;
    variable_buffer = static_cast<char *>(xmalloc(variable_buffer_length));
  }
  variable_buffer[0] = '\0';
  return variable_buffer;
}

char *variable_buffer_output(char *ptr, const char *string, unsigned int length) {
  size_t offset = ptr - variable_buffer;
  size_t need = offset + length;
  if (need + 5 > variable_buffer_length) {
    size_t size = need + 100;
    if (size < 2 * static_cast<size_t>(variable_buffer_length))
      size = 2 * static_cast<size_t>(variable_buffer_length);
    if (size > 0xFFFFFFFFu) {
      size = need + 100;
      if (size > 0xFFFFFFFFu) fatal(NILF, _("virtual memory exhausted"));
    }
    variable_buffer_length = static_cast<unsigned int>(size);
    variable_buffer = static_cast<char *>(xrealloc(variable_buffer, variable_buffer_length));
    ptr = variable_buffer + offset;
  }
  memcpy(ptr, string, length);
  return ptr + length;
}

// Reports a reference to an undefined variable under --warn-undefined-variables.
static void warn_undefined(const char *name, size_t length) {
  if (warn_undefined_variables_flag)
    error(reading_file, _("warning: undefined variable `%.*s'"), static_cast<int>(length), name);
}

// Writes the value of the variable `name` (first `length` bytes) at `o`.
static char *reference_variable(char *o, const char *name, size_t length) {
  variable *v = lookup_variable(name, static_cast<unsigned int>(length));
  if (v == nullptr) {
    warn_undefined(name, length);
    return o;
  }
  if (v->value[0] == '\0' && !v->append) return o;
  if (!v->recursive) return variable_buffer_output(o, v->value, strlen(v->value));
  char *value = recursively_expand(v);
  o = variable_buffer_output(o, value, strlen(value));
  free(value);
  return o;
}

// Writes the substitution reference $(var:pattern=replace) at `o`.
static char *substitution_reference(char *o, const char *var, size_t varlen, const char *pat,
                                    size_t patlen, const char *rep, size_t replen) {
  variable *v = lookup_variable(var, static_cast<unsigned int>(varlen));
  if (v == nullptr) {
    warn_undefined(var, varlen);
    return o;
  }
  if (v->value[0] == '\0') return o;

  char *value = v->recursive ? recursively_expand(v) : v->value;
  // One spare byte in front of each copy makes room for a `%` to prepend.
  std::string pattern = "%" + std::string(pat, patlen);
  std::string replace = "%" + std::string(rep, replen);
  char *pattern_percent = find_percent(&pattern[1]);
  if (pattern_percent != nullptr) {
    char *replace_percent = find_percent(&replace[1]);
    o = patsubst_expand_pat(o, value, &pattern[1], &replace[1], pattern_percent + 1,
                            replace_percent ? replace_percent + 1 : nullptr);
  } else {
    // No `%`: a suffix replacement, as if both were written with a leading `%`.
    o = patsubst_expand_pat(o, value, pattern.c_str(), replace.c_str(), pattern.c_str() + 1,
                            replace.c_str() + 1);
  }
  if (v->recursive) free(value);
  return o;
}

// Handles the reference opened by `(` or `{` at *pp in a text that ends at
// `limit` (or its NUL); leaves *pp on its last character (the closer, or the end
// of the text for an unbalanced name).
static char *expand_reference(char *o, const char **pp, const char *limit) {
  const char *p = *pp;
  char openparen = *p;
  char closeparen = openparen == '(' ? ')' : '}';

  char *op = o;
  const char *fp = p;
  if (handle_function_in(&op, &fp, limit)) {
    *pp = fp;
    return op;
  }

  const char *beg = p + 1;
  const char *end = limit ? static_cast<const char *>(memchr(beg, closeparen, limit - beg))
                          : strchr(beg, closeparen);
  if (end == nullptr) fatal(*expanding_var, _("unterminated variable reference"));

  char *abeg = nullptr;
  if (lindex(beg, end, '$') != nullptr) {
    // The name has references of its own: find the closer that matches ours.
    int count = 0;
    for (p = beg; p != limit && *p != '\0'; ++p) {
      if (*p == openparen)
        ++count;
      else if (*p == closeparen && --count < 0)
        break;
    }
    if (count < 0) {
      abeg = expand_argument(beg, p);
      beg = abeg;
      end = beg + strlen(beg);
    }
  } else {
    p = end;
  }

  const char *colon = lindex(beg, end, ':');
  const char *equals = colon ? lindex(colon + 1, end, '=') : nullptr;
  if (equals != nullptr)
    o = substitution_reference(o, beg, colon - beg, colon + 1, equals - (colon + 1), equals + 1,
                               end - (equals + 1));
  else
    o = reference_variable(o, beg, end - beg);

  free(abeg);
  *pp = p;
  return o;
}

char *variable_expand_string(char *line, const char *string, long length) {
  if (variable_buffer == nullptr) initialize_variable_output();
  if (line == nullptr) line = variable_buffer;
  size_t line_offset = line - variable_buffer;
  char *o = line;

  if (length == 0) {
    variable_buffer_output(o, "", 1);
    return variable_buffer + line_offset;
  }

  // A part of a longer text is expanded where it lies: copying it would cost,
  // at every level of nested calls, a copy of all the text nested inside.
  const char *limit = nullptr;
  if (length > 0) {
    limit = static_cast<const char *>(memchr(string, '\0', static_cast<size_t>(length)));
    if (limit == nullptr) limit = string + length;
  }

  const char *p = string;
  for (;;) {
    const char *dollar =
        limit ? static_cast<const char *>(memchr(p, '$', limit - p)) : strchr(p, '$');
    if (dollar == nullptr) {
      o = variable_buffer_output(o, p, limit ? limit - p : strlen(p));
      break;
    }
    o = variable_buffer_output(o, p, dollar - p);
    p = dollar + 1;
    if (p == limit) break;

    switch (*p) {
      case '$':
        o = variable_buffer_output(o, p, 1);
        break;
      case '(':
      case '{':
        o = expand_reference(o, &p, limit);
        break;
      case '\0':
        break;
      default:
        o = reference_variable(o, p, 1);
        break;
    }
    if (p == limit || *p == '\0') break;
    ++p;
  }

  variable_buffer_output(o, "", 1);
  return variable_buffer + line_offset;
}

char *variable_expand(const char *line) { return variable_expand_string(nullptr, line, -1); }

char *variable_expand_for_file(const char *line, struct file *file) {
  if (file == nullptr) return variable_expand(line);

  variable_set_list *saved_chain = current_variable_set_list;
  const floc *saved_reading = reading_file;
  if (file->variables != nullptr) current_variable_set_list = file->variables;
  reading_file = (file->cmds != nullptr && file->cmds->fileinfo.filenm != nullptr)
                     ? &file->cmds->fileinfo
                     : nullptr;
  char *result = variable_expand(line);
  current_variable_set_list = saved_chain;
  reading_file = saved_reading;
  return result;
}

char *allocated_variable_expand_for_file(const char *line, struct file *file) {
  char *saved_buffer = variable_buffer;
  unsigned int saved_length = variable_buffer_length;
  variable_buffer = nullptr;
  char *value = variable_expand_for_file(line, file);
  variable_buffer = saved_buffer;
  variable_buffer_length = saved_length;
  return value;
}

// Writes, from the link `set` outwards, the value of a target-specific +=
// variable: the outer value, then each inner += text, blank-separated.
static char *variable_append(const char *name, unsigned int length, const variable_set_list *set) {
  if (set == nullptr) return initialize_variable_output();

  variable *v = lookup_variable_in_set(name, length, set->set);
  if (v == nullptr) return variable_append(name, length, set->next);

  char *buf = v->append ? variable_append(name, length, set->next) : initialize_variable_output();
  if (buf > variable_buffer) buf = variable_buffer_output(buf, " ", 1);
  if (!v->recursive) return variable_buffer_output(buf, v->value, strlen(v->value));
  // Expanded from a copy: the expansion may redefine or remove this outer variable,
  // which is not itself being expanded and so is freed at once.
  const std::string value(v->value);
  buf = variable_expand_string(buf, value.c_str(), -1);
  return buf + strlen(buf);
}

// The allocated value of the target-specific += variable `v`.
static char *allocated_variable_append(const variable *v) {
  char *saved_buffer = variable_buffer;
  unsigned int saved_length = variable_buffer_length;
  variable_buffer = nullptr;
  char *end =
      variable_append(v->name, static_cast<unsigned int>(v->length), current_variable_set_list);
  variable_buffer_output(end, "", 1);
  char *value = variable_buffer;
  variable_buffer = saved_buffer;
  variable_buffer_length = saved_length;
  return value;
}

char *recursively_expand_for_file(struct variable *v, struct file *file) {
  check_nesting(v->name, static_cast<size_t>(v->length));
  const floc **saved_varp = expanding_var;
  const floc *this_var = &v->fileinfo;
  if (v->fileinfo.filenm != nullptr) expanding_var = &this_var;
  bool set_reading = false;
  if (reading_file == nullptr) {
    set_reading = true;
    reading_file = &v->fileinfo;
  }

  if (v->expanding) {
    if (v->exp_count == 0)
      fatal(*expanding_var, _("Recursive variable `%s' references itself (eventually)"), v->name);
    --v->exp_count;
  }

  variable_set_list *saved_chain = current_variable_set_list;
  if (file != nullptr && file->variables != nullptr) current_variable_set_list = file->variables;

  ++expansion_depth;
  v->expanding = 1;
  char *value = v->append ? allocated_variable_append(v) : allocated_variable_expand(v->value);
  v->expanding = 0;
  if (--expansion_depth == 0) release_retired_values();

  if (set_reading) reading_file = nullptr;
  current_variable_set_list = saved_chain;
  expanding_var = saved_varp;
  return value;
}

void hold_variable_records(void) {
  ++variable_records_held;
  ++expansion_depth;
}

void release_variable_records(void) {
  --variable_records_held;
  if (--expansion_depth == 0) release_retired_values();
}

char *expand_argument(const char *str, const char *end) {
  if (str == end) return xstrdup("");
  check_nesting(str, end ? static_cast<size_t>(end - str) : strnlen(str, 80));
  if (end == nullptr || *end == '\0') return allocated_variable_expand(str);

  char *saved_buffer = variable_buffer;
  unsigned int saved_length = variable_buffer_length;
  variable_buffer = nullptr;
  char *value = variable_expand_string(nullptr, str, end - str);
  variable_buffer = saved_buffer;
  variable_buffer_length = saved_length;
  return value;
}

void install_variable_buffer(char **bufp, unsigned int *lenp) {
  *bufp = variable_buffer;
  *lenp = variable_buffer_length;
  variable_buffer = nullptr;
  initialize_variable_output();
}

void restore_variable_buffer(char *buf, unsigned int len) {
  free(variable_buffer);
  variable_buffer = buf;
  variable_buffer_length = len;
}
