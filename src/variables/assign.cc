// Assignments: the operators =, :=, += and ?=, the parsing of an assignment
// text into name, operator and value, and the definition that results.
#include "variables/assign.h"

#include <stdlib.h>
#include <string.h>

#include "variables/expand.h"

char *parse_variable_definition(const char *p, enum variable_flavor *flavor) {
  bool blank_seen = false;
  p = next_token(p);
  for (;;) {
    // Letters of the name cannot end it; blank_seen is always false here.
    p += strcspn(p, "#$ \t=:+?");
    char c = *p++;
    if (c == '\0' || c == '#') return nullptr;

    if (c == '$') {
      // Skip a reference so that `=` or `:` inside it never counts.
      char open = *p++;
      if (open == '(' || open == '{') {
        char close = open == '(' ? ')' : '}';
        int count = 1;
        for (; *p != '\0'; ++p) {
          if (*p == open) {
            ++count;
          } else if (*p == close && --count == 0) {
            ++p;
            break;
          }
        }
      } else if (open == '\0') {
        return nullptr;
      }
      continue;
    }

    if (isblank_char(c)) {
      blank_seen = true;
      p = next_token(p);
      c = *p++;
      if (c == '\0') return nullptr;
    }

    if (c == '=') {
      *flavor = f_recursive;
      return const_cast<char *>(p);
    }
    if (*p == '=' && (c == ':' || c == '+' || c == '?')) {
      *flavor = c == ':' ? f_simple : c == '+' ? f_append : f_conditional;
      return const_cast<char *>(p + 1);
    }
    if (c == ':') return nullptr;
    // A name is a single word.
    if (blank_seen) return nullptr;
  }
}

struct variable *assign_variable_definition(struct variable *v, char *line) {
  const char *name = next_token(line);
  char *e = parse_variable_definition(name, &v->flavor);
  if (e == nullptr) return nullptr;

  const char *end = e - (v->flavor == f_recursive ? 1 : 2);
  while (end > name && isblank_char(end[-1])) --end;
  v->value = next_token(e);

  char *raw = xstrndup(name, end - name);
  v->name = allocated_variable_expand(raw);
  free(raw);
  if (v->name[0] == '\0') fatal(&v->fileinfo, _("empty variable name"));
  v->length = static_cast<int>(strlen(v->name));
  return v;
}

struct variable *try_variable_definition(const struct floc *flocp, char *line,
                                         enum variable_origin origin, int target_var) {
  variable v{};
  if (flocp != nullptr) v.fileinfo = *flocp;
  if (assign_variable_definition(&v, line) == nullptr) return nullptr;
  variable *vp = do_variable_definition(flocp, v.name, v.value, origin, v.flavor, target_var);
  free(v.name);
  return vp;
}

// The set a definition goes to: the current chain's first one for a target.
static variable_set *definition_set(int target_var) {
  return target_var ? current_variable_set_list->set : &global_variable_set;
}

// Finds the variable a += adds to: for a target, in its own set only.
static variable *append_target(const char *varname, unsigned int length, int target_var) {
  return target_var ? lookup_variable_in_set(varname, length, current_variable_set_list->set)
                    : lookup_variable(varname, length);
}

struct variable *do_variable_definition(const struct floc *flocp, const char *varname,
                                        const char *value, enum variable_origin origin,
                                        enum variable_flavor flavor, int target_var) {
  unsigned int length = static_cast<unsigned int>(strlen(varname));
  const char *newval = value;
  char *alloc_value = nullptr;
  bool conditional = false, append = false, recursive = true;
  variable *v = nullptr;
  variable *grow = nullptr;  // the variable whose value += extends in place

  switch (flavor) {
    case f_simple:
      // A text without a reference expands to itself.
      if (strchr(value, '$') != nullptr) newval = alloc_value = allocated_variable_expand(value);
      recursive = false;
      break;
    case f_recursive:
      break;
    case f_conditional:
      v = lookup_variable(varname, length);
      if (v != nullptr) return v->special ? set_special_var(v) : v;
      conditional = true;
      break;
    case f_append: {
      if (target_var) append = true;
      v = append_target(varname, length, target_var);
      if (v != nullptr && target_var && !v->append) append = false;
      if (v == nullptr) break;

      const char *added = value;
      if (!v->recursive) {
        if (strchr(value, '$') != nullptr) added = alloc_value = allocated_variable_expand(value);
        // The expansion may have redefined or removed the variable.
        v = append_target(varname, length, target_var);
        if (v == nullptr) {
          newval = added;
          recursive = false;
          break;
        }
      }
      recursive = v->recursive;
      if (lookup_variable_in_set(varname, length, definition_set(target_var)) == v) {
        grow = v;
        newval = added;
      } else {
        // Found in an outer scope: the joined value is defined in our set.
        size_t oldlen = strlen(v->value), addlen = strlen(added);
        char *joined = static_cast<char *>(xmalloc(oldlen + 1 + addlen + 1));
        memcpy(joined, v->value, oldlen);
        joined[oldlen] = ' ';
        memcpy(joined + oldlen + 1, added, addlen + 1);
        free(alloc_value);
        newval = alloc_value = joined;
      }
      break;
    }
    default:
      abort();
  }

  if (grow != nullptr)
    v = append_variable_value(grow, newval, origin, flocp);
  else
    v = define_variable_in_set(varname, length, newval, origin, recursive,
                               definition_set(target_var), flocp);
  v->append = append;
  v->conditional = conditional;
  free(alloc_value);
  return v->special ? set_special_var(v) : v;
}
