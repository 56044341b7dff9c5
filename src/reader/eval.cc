// The statement parser: reads the logical lines of one makefile or text, classifies
// each one (recipe line, assignment, directive, rule) and carries it out, collecting
// each rule with the recipe lines that follow it before handing it to record_files.
#include "reader/eval.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/misc.h"
#include "core/strcache.h"
#include "files/file.h"
#include "reader/conditional.h"
#include "reader/define.h"
#include "reader/nameseq.h"
#include "reader/read.h"
#include "reader/readline.h"
#include "reader/rule_record.h"
#include "search/vpath.h"
#include "variables/assign.h"
#include "variables/environment.h"
#include "variables/expand.h"
#include "variables/target_vars.h"
#include "variables/variable.h"

namespace {

// State kept across the lines of one input.
struct eval_state {
  struct ebuffer *ebuf;
  int set_default;

  // The pending rule (none when filenames is null).
  struct nameseq *filenames = nullptr;
  char *depstr = nullptr;
  int two_colon = 0;
  const char *pattern = nullptr;
  const char *pattern_percent = nullptr;

  // Its recipe text (allocated with the first recipe: most included dependency files
  // have none).
  char *commands = nullptr;
  size_t commands_size = 0;
  unsigned int commands_idx = 0;
  unsigned long cmds_started = 0;

  unsigned long tgts_started = 1;
  struct floc fi;
  bool no_targets = false;
  int ignoring = 0;
  bool in_ignored_define = false;

  // Work copy of the current line.
  char *collapsed = nullptr;
  size_t collapsed_length = 0;

  // Scratch texts of a rule line, kept from line to line so that a plain rule line
  // allocates nothing of its own: the text after the colon(s) as an assignment
  // candidate, the rest of the line before its expansion, and the pending rule's
  // prerequisite text (what `depstr` points into).
  std::string tail, rest, deps;
};

}  // namespace

// Makes room for `need` more bytes of recipe text.
static void reserve_commands(eval_state &st, size_t need) {
  if (st.commands_idx + need > st.commands_size) {
    st.commands_size = (st.commands_idx + need) * 2;
    st.commands = static_cast<char *>(xrealloc(st.commands, st.commands_size));
  }
}

// Hands the pending rule, if any, to record_files; resets the rule state.
static void record_waiting_files(eval_state &st) {
  if (st.filenames != nullptr) {
    st.fi.lineno = st.tgts_started;
    record_files(st.filenames, st.pattern, st.pattern_percent, st.depstr,
                 static_cast<unsigned int>(st.cmds_started), st.commands, st.commands_idx,
                 st.two_colon, &st.fi);
    st.filenames = nullptr;
    st.depstr = nullptr;
  }
  st.commands_idx = 0;
  st.no_targets = false;
  st.pattern = nullptr;
}

void remove_comments(char *line) {
  char *comment = find_char_unquote(line, '#', 0, 0, 0);
  if (comment != nullptr) *comment = '\0';
}

// The word `w` of length `len` equals the keyword `kw`.
static bool word_is(const char *w, size_t len, const char *kw) {
  return strlen(kw) == len && memcmp(w, kw, len) == 0;
}

char *parse_var_assignment(const char *line, struct vmodifiers *vmod) {
  memset(vmod, 0, sizeof *vmod);
  const char *p = next_token(line);
  if (*p == '\0') return const_cast<char *>(p);
  const char *start = p;
  for (;;) {
    enum variable_flavor flavor;
    if (parse_variable_definition(p, &flavor) != nullptr) break;
    // Every modifier begins with one of these letters (most lines, rules among them,
    // begin otherwise).
    if (strchr("eopdu", *p) == nullptr) return const_cast<char *>(start);
    // Only a word of at most eight letters can be a modifier: the scan stops after
    // nine, and a longer word (len 9) matches none.
    const char *e = p;
    while (*e != '\0' && !isblank_char(*e) && e - p < 9) ++e;
    size_t len = static_cast<size_t>(e - p);
    if (word_is(p, len, "export")) {
      vmod->export_v = 1;
    } else if (word_is(p, len, "override")) {
      vmod->override_v = 1;
    } else if (word_is(p, len, "private")) {
      vmod->private_v = 1;
    } else if (word_is(p, len, "define")) {
      vmod->define_v = 1;
      p = next_token(e);
      break;
    } else if (word_is(p, len, "undefine")) {
      vmod->undefine_v = 1;
      p = next_token(e);
      break;
    } else {
      return const_cast<char *>(start);
    }
    p = next_token(e);
    if (*p == '\0') return const_cast<char *>(start);
  }
  vmod->assign_v = 1;
  return const_cast<char *>(p);
}

enum make_word_type get_next_mword(char *buffer, char *delim, char **startp, unsigned int *length) {
  char *p = next_token(buffer);
  char *beg = p;
  enum make_word_type wtype = w_static;
  char c = *p;
  switch (c) {
    case '\0':
      wtype = w_eol;
      goto done;
    case ';':
      wtype = w_semicolon;
      ++p;
      goto done;
    case '=':
      wtype = w_varassign;
      ++p;
      goto done;
    case ':':
      ++p;
      if (*p == ':') {
        wtype = w_dcolon;
        ++p;
      } else if (*p == '=') {
        wtype = w_varassign;
        ++p;
      } else {
        wtype = w_colon;
      }
      goto done;
    case '+':
    case '?':
      if (p[1] == '=') {
        wtype = w_varassign;
        p += 2;
        goto done;
      }
      break;
    default:
      if (delim != nullptr && strchr(delim, c) != nullptr) {
        ++p;
        goto done;
      }
      break;
  }

  for (;;) {
    // Without delimiters, only these characters end the word or need a closer look.
    if (delim == nullptr) p += strcspn(p, " \t=:+?$\\");
    c = *p;
    if (c == '\0' || isblank_char(c) || c == '=' || c == ':') break;
    if ((c == '+' || c == '?') && p[1] == '=') break;
    if (delim != nullptr && p != beg && strchr(delim, c) != nullptr) break;
    if (c == '$') {
      char open = p[1];
      if (open == '$') {
        p += 2;
      } else if (open == '(' || open == '{') {
        char close = open == '(' ? ')' : '}';
        wtype = w_variable;
        int count = 1;
        for (p += 2; *p != '\0'; ++p) {
          if (*p == open) {
            ++count;
          } else if (*p == close && --count == 0) {
            ++p;
            break;
          }
        }
      } else if (open != '\0') {
        wtype = w_variable;
        p += 2;
      } else {
        ++p;
      }
      continue;
    }
    if (c == '\\' && (p[1] == ':' || p[1] == ';' || p[1] == '=' || p[1] == '\\')) {
      p += 2;
      continue;
    }
    ++p;
  }

done:
  *startp = beg;
  *length = static_cast<unsigned int>(p - beg);
  return wtype;
}

// Appends a recipe line (without its prefix character, and without the prefix
// character that starts a continuation line) and a newline to the recipe text.
static void add_recipe_line(eval_state &st, const char *line) {
  size_t len = strlen(line);
  reserve_commands(st, len + 2);
  char *o = st.commands + st.commands_idx;
  const char *end = line + len;
  for (const char *p = line + 1; p < end;) {
    const char *nl = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
    const char *stop = nl != nullptr ? nl + 1 : end;
    memcpy(o, p, static_cast<size_t>(stop - p));
    o += stop - p;
    p = stop;
    if (nl != nullptr && p < end && *p == cmd_prefix) ++p;
  }
  *o++ = '\n';
  st.commands_idx = static_cast<unsigned int>(o - st.commands);
}

// First `:` in `s` that is not escaped by an odd number of backslashes.
static char *find_unescaped_colon(char *s) {
  for (char *p = strchr(s, ':'); p != nullptr; p = strchr(p + 1, ':')) {
    char *k = p;
    while (k > s && k[-1] == '\\') --k;
    if ((p - k) % 2 == 0) return p;
  }
  return nullptr;
}

// Whether `name` is a suffix rule name of the known suffixes (or a suffix without dot).
static bool rejected_by_suffixes(const char *name) {
  if (suffix_file == nullptr) return false;
  size_t nlen = strlen(name);
  for (struct dep *s = suffix_file->deps; s != nullptr; s = s->next) {
    const char *sn = dep_name(s);
    if (sn[0] != '.' && strcmp(sn, name) == 0) return true;
    size_t slen = strlen(sn);
    if (nlen <= slen || strcmp(name + nlen - slen, sn) != 0) continue;
    for (struct dep *t = suffix_file->deps; t != nullptr; t = t->next) {
      const char *tn = dep_name(t);
      if (strlen(tn) == nlen - slen && strncmp(tn, name, nlen - slen) == 0) return true;
    }
  }
  return false;
}

// Makes the first suitable target of a new rule the default goal, if none is set yet.
static void maybe_set_default_goal(const struct nameseq *targets) {
  static const unsigned long hash = variable_name_hash(".DEFAULT_GOAL", 13);
  struct variable *v =
      lookup_variable_in_set_hashed(".DEFAULT_GOAL", 13, hash, &global_variable_set);
  if (v != nullptr && v->value[0] != '\0') return;
  for (const struct nameseq *t = targets; t != nullptr; t = t->next) {
    const char *name = t->name;
    if (strchr(name, '%') != nullptr) return;  // pattern rules never give the default goal
    if (name[0] == '.' && strchr(name, '/') == nullptr) continue;
    if (rejected_by_suffixes(name)) continue;
    define_variable_in_set(".DEFAULT_GOAL", 13, name, o_file, 0, &global_variable_set, NILF);
    return;
  }
}

// `s` without its leading and trailing white space, copied into `out`; null (and `out`
// untouched) when only white space is left.
static char *trimmed_copy(const char *s, std::string &out) {
  while (*s != '\0' && strchr(" \t\n\v\f\r", *s) != nullptr) ++s;
  const char *e = s + strlen(s);
  while (e > s && strchr(" \t\n\v\f\r", e[-1]) != nullptr) --e;
  if (e == s) return nullptr;
  out.assign(s, static_cast<size_t>(e - s));
  return &out[0];
}

// The rest of a rule line after its colon(s), once the targets are known.
static void finish_rule_line(eval_state &st, struct nameseq *targets, size_t after_off,
                             const char *remainder, char *cmdleft, bool semi_in_line,
                             char *recipe_exp) {
  struct ebuffer *ebuf = st.ebuf;

  // A target-specific variable: the text after the colon(s) is an assignment.
  std::string &tail = st.tail;
  tail.assign(variable_buffer + after_off);
  tail += remainder;
  struct vmodifiers vmod;
  char *assign = parse_var_assignment(&tail[0], &vmod);
  if (vmod.assign_v) {
    size_t off = static_cast<size_t>(assign - tail.data());
    if (semi_in_line) {
      collapse_continuations(cmdleft);
      tail += ';';
      tail += cmdleft;
    }
    record_target_var(targets, &tail[off], vmod.override_v ? o_override : o_file, &vmod,
                      &ebuf->floc);
    free(recipe_exp);
    return;
  }

  // An ordinary rule: the rest of the line is expanded now.
  std::string &rest = st.rest;
  rest.assign(remainder);
  for (char *q = &rest[0]; (q = find_char_unquote(q, '=', 0, 0, 0)) != nullptr;) ++q;
  st.no_targets = false;
  size_t end_off = after_off + strlen(variable_buffer + after_off);
  if (rest.c_str()[0] != '\0') {
    char *exp = variable_expand_string(variable_buffer + end_off, rest.c_str(), -1);
    if (cmdleft == nullptr && recipe_exp == nullptr) {
      char *semi = find_char_unquote(exp, ';', 0, 0, 0);
      if (semi != nullptr) {
        *semi = '\0';
        recipe_exp = xstrdup(semi + 1);
      }
    }
  }

  // A static pattern rule has a second colon: target pattern, then prerequisites.
  char *prereqs = variable_buffer + after_off;
  const char *pattern = nullptr;
  const char *pattern_percent = nullptr;
  if (find_unescaped_colon(prereqs) != nullptr) {
    struct nameseq *pat = PARSE_FILE_SEQ(&prereqs, nameseq, ':', nullptr, NAMES_NO_GLOB);
    if (*prereqs == ':') ++prereqs;
    if (pat == nullptr) fatal(&ebuf->floc, _("missing target pattern"));
    if (pat->next != nullptr) {
      free_ns_chain(pat);
      fatal(&ebuf->floc, _("multiple target patterns"));
    }
    pattern = pat->name;
    free_ns_chain(pat);
    pattern_percent = find_percent_cached(&pattern);
    if (pattern_percent == nullptr) fatal(&ebuf->floc, _("target pattern contains no `%%'"));
  }
  char *depstr = trimmed_copy(prereqs, st.deps);

  st.commands_idx = 0;
  const char *recipe = cmdleft != nullptr ? cmdleft : recipe_exp;
  if (recipe != nullptr) {
    st.cmds_started = ebuf->floc.lineno;
    size_t len = strlen(recipe);
    if (len + 2 > st.commands_size) {
      st.commands_size = (len + 2) * 2;
      st.commands = static_cast<char *>(xrealloc(st.commands, st.commands_size));
    }
    memcpy(st.commands, recipe, len);
    st.commands[len] = '\n';
    st.commands_idx = static_cast<unsigned int>(len) + 1;
  }
  free(recipe_exp);

  if (st.set_default) maybe_set_default_goal(targets);

  st.filenames = targets;
  st.depstr = depstr;
  st.pattern = pattern;
  st.pattern_percent = pattern_percent;
}

// A line that is neither recipe, assignment nor directive: a rule, or an error.
static void eval_rule_line(eval_state &st, char *line) {
  struct ebuffer *ebuf = st.ebuf;
  if (line[0] == cmd_prefix) fatal(&ebuf->floc, _("recipe commences before first target"));
  record_waiting_files(st);
  st.tgts_started = ebuf->floc.lineno;

  // The recipe after `;`, or a comment, ends the rule part of the line as read.
  char *cmdleft = find_char_unquote(line, ';', '#', 0, 1);
  bool semi_in_line = false;
  if (cmdleft != nullptr && *cmdleft == '#') {
    *cmdleft = '\0';
    cmdleft = nullptr;
  } else if (cmdleft != nullptr) {
    *cmdleft++ = '\0';
    semi_in_line = true;
  }
  collapse_continuations(line);

  char *lb_next;
  unsigned int wlen;
  enum make_word_type wtype = get_next_mword(line, nullptr, &lb_next, &wlen);
  if (wtype == w_eol) {
    if (cmdleft != nullptr) fatal(&ebuf->floc, _("missing rule before recipe"));
    return;
  }
  if (wtype == w_colon || wtype == w_dcolon) {
    st.no_targets = true;
    return;
  }

  // Expand word by word until a colon shows up; the rest stays unexpanded for now.
  // Offsets, not pointers, since the expansion buffer may move.
  size_t word_off = 0;
  char *recipe_exp = nullptr;
  long colon_off = -1;
  variable_expand_string(nullptr, lb_next, wlen);
  for (;;) {
    lb_next += wlen;
    char *word = variable_buffer + word_off;
    if (cmdleft == nullptr && recipe_exp == nullptr) {
      char *semi = find_char_unquote(word, ';', 0, 0, 0);
      if (semi != nullptr) {
        size_t semi_off = static_cast<size_t>(semi - variable_buffer);
        variable_expand_string(semi + strlen(semi), lb_next, -1);
        recipe_exp = xstrdup(variable_buffer + semi_off + 1);
        variable_buffer[semi_off] = '\0';
        lb_next += strlen(lb_next);
        word = variable_buffer + word_off;
      }
    }
    char *colon = find_unescaped_colon(word);
    if (colon != nullptr) {
      colon_off = colon - variable_buffer;
      break;
    }
    wtype = get_next_mword(lb_next, nullptr, &lb_next, &wlen);
    if (wtype == w_eol) break;
    size_t end_off = word_off + strlen(word);
    char *o = variable_buffer_output(variable_buffer + end_off, " ", 1);
    word_off = static_cast<size_t>(o - variable_buffer);
    variable_expand_string(o, lb_next, wlen);
  }

  size_t text_off = static_cast<size_t>(next_token(variable_buffer) - variable_buffer);
  if (colon_off < 0) {
    if (variable_buffer[text_off] != '\0') {
      bool hint = cmd_prefix != '\t' || strncmp(line, "        ", 8) == 0;
      fatal(&ebuf->floc, _("missing separator%s"),
            hint ? _(" (did you mean TAB instead of 8 spaces?)") : "");
    }
    free(recipe_exp);
    return;
  }

  variable_buffer[colon_off] = '\0';
  char *tp = variable_buffer + text_off;
  struct nameseq *targets = PARSE_FILE_SEQ(&tp, nameseq, ':', nullptr, 0);
  variable_buffer[colon_off] = ':';
  if (targets == nullptr) {
    st.no_targets = true;
    free(recipe_exp);
    return;
  }

  size_t after_off = static_cast<size_t>(colon_off) + 1;
  st.two_colon = variable_buffer[after_off] == ':';
  if (st.two_colon) ++after_off;
  finish_rule_line(st, targets, after_off, lb_next, cmdleft, semi_in_line, recipe_exp);
}

// Whether the blank-delimited word at `w` is one that makes a line a directive, a
// conditional or an assignment when it comes first (the modifiers among them also
// when they come first after a rule's colon).
static bool is_statement_word(const char *w) {
  static const char *const words[] = {"ifdef",  "ifndef",   "ifeq",     "ifneq",   "else",
                                      "endif",  "export",   "unexport", "override", "private",
                                      "define", "undefine", "vpath",    "include", "-include",
                                      "sinclude", "endef"};
  switch (w[0]) {
    case 'i': case 'e': case 'd': case 'o': case 'u': case 'p': case 'v': case 's': case '-':
      break;
    default:
      return false;
  }
  size_t len = static_cast<size_t>(end_of_token(w) - w);
  if (len < 4 || len > 8) return false;
  for (const char *kw : words)
    if (word_is(w, len, kw)) return true;
  return false;
}

// A rule line of the plainest kind, as generated makefiles and dependency files are
// made of: target names, one `:` or `::`, prerequisite names; nothing to expand, quote,
// strip or assign, no recipe after `;`, lines joined only by single backslash-newlines.
// Records it as the general path does, with the same look-ups in the same order, and
// returns true; returns false, having at most collapsed the line's continuations as
// that path would, for every other line.
static bool eval_plain_rule_line(eval_state &st, char *line) {
  if (st.ignoring || st.in_ignored_define || line[0] == cmd_prefix) return false;
  char *colon = nullptr;
  bool two_colon = false, continued = false;
  for (char *s = line;;) {
    s += strcspn(s, ":$;#=\\~\n\r\v\f");
    if (*s == '\0') break;
    if (*s == ':') {
      if (colon == nullptr) {
        colon = s;
      } else if (s == colon + 1 && !two_colon) {
        two_colon = true;
      } else {
        return false;
      }
      ++s;
    } else if (s[0] == '\\' && s[1] == '\n') {
      continued = true;
      s += 2;
    } else {
      return false;
    }
  }
  if (colon == nullptr) return false;
  if (continued) {
    collapse_continuations(line);
    colon = strchr(line, ':');
  }

  char *targets_text = next_token(line);
  if (targets_text == colon || is_statement_word(targets_text)) return false;
  char *prereqs = colon + (two_colon ? 2 : 1);
  char *first = next_token(prereqs);
  if (is_statement_word(first)) return false;

  record_waiting_files(st);
  st.tgts_started = st.ebuf->floc.lineno;
  *colon = '\0';
  char *tp = targets_text;
  struct nameseq *targets = PARSE_FILE_SEQ(&tp, nameseq, ':', nullptr, 0);
  *colon = ':';
  if (targets == nullptr) {
    st.no_targets = true;
    return true;
  }
  st.two_colon = two_colon;
  st.no_targets = false;
  // The prerequisites, blanks trimmed (the line holds no other white space).
  char *depstr = nullptr;
  char *end = first + strlen(first);
  while (end > first && isblank_char(end[-1])) --end;
  if (end > first) {
    st.deps.assign(first, static_cast<size_t>(end - first));
    depstr = &st.deps[0];
  }
  st.commands_idx = 0;
  if (st.set_default) maybe_set_default_goal(targets);
  st.filenames = targets;
  st.depstr = depstr;
  st.pattern = nullptr;
  st.pattern_percent = nullptr;
  return true;
}

// export/unexport with or without names.
static void eval_export(eval_state &st, bool exporting, const char *rest) {
  if (*rest == '\0') {
    set_export_all_variables(exporting ? 1 : 0);
    return;
  }
  char *names = allocated_variable_expand(rest);
  const char *p = names;
  unsigned int len;
  for (char *w; (w = find_next_token(&p, &len)) != nullptr;) {
    struct variable *v = lookup_variable(w, len);
    if (v == nullptr)
      v = define_variable_in_set(w, len, "", o_file, 0, current_variable_set_list->set,
                                 &st.ebuf->floc);
    v->export_ = exporting ? v_export : v_noexport;
  }
  free(names);
}

// vpath [pattern [directories]].
static void eval_vpath(const char *rest) {
  char *text = allocated_variable_expand(rest);
  const char *p = text;
  unsigned int len;
  char *pattern = nullptr;
  char *dirs = nullptr;
  char *w = find_next_token(&p, &len);
  if (w != nullptr) {
    pattern = xstrndup(w, len);
    char *d = next_token(p);
    if (*d != '\0') dirs = d;
  }
  construct_vpath_list(pattern, dirs);
  free(pattern);
  free(text);
}

// Assignments, define and undefine with their modifiers.  False when the line is none.
static bool eval_assignment(eval_state &st, char *p) {
  struct vmodifiers vmod;
  char *start = parse_var_assignment(p, &vmod);
  if (!vmod.assign_v) return false;
  enum variable_origin origin = vmod.override_v ? o_override : o_file;
  if (st.ignoring) {
    if (vmod.define_v) st.in_ignored_define = true;
    return true;
  }
  if (vmod.undefine_v) {
    do_undefine(start, origin, st.ebuf);
  } else {
    struct variable *v = vmod.define_v ? do_define(start, origin, st.ebuf)
                                       : try_variable_definition(&st.ebuf->floc, start, origin, 0);
    if (v != nullptr) {
      if (vmod.export_v) v->export_ = v_export;
      if (vmod.private_v) v->private_var = 1;
    }
  }
  record_waiting_files(st);
  return true;
}

// Directives named by the first word; false when the word is none of them.
static bool eval_directive(eval_state &st, const char *word, size_t wlen, const char *rest) {
  if (word_is(word, wlen, "export") || word_is(word, wlen, "unexport")) {
    eval_export(st, word[0] == 'e', rest);
    record_waiting_files(st);
    return true;
  }
  if (word_is(word, wlen, "vpath")) {
    eval_vpath(rest);
    record_waiting_files(st);
    return true;
  }
  if (word_is(word, wlen, "include") || word_is(word, wlen, "-include") ||
      word_is(word, wlen, "sinclude")) {
    char *names = allocated_variable_expand(rest);
    if (*names != '\0') {
      record_waiting_files(st);
      eval_include(names, word[0] != 'i', st.set_default, &st.ebuf->floc);
      record_waiting_files(st);
    }
    free(names);
    return true;
  }
  return false;
}

// One logical line.
static void eval_line(eval_state &st, char *line) {
  struct ebuffer *ebuf = st.ebuf;
  if (line[0] == cmd_prefix) {
    if (st.no_targets) return;
    if (st.filenames != nullptr) {
      if (st.ignoring) return;
      if (st.commands_idx == 0) st.cmds_started = ebuf->floc.lineno;
      add_recipe_line(st, line);
      return;
    }
  }

  // A line that begins with the comment character is a comment to its end, however
  // many physical lines it joins.
  if (line[0] == '#') return;
  if (eval_plain_rule_line(st, line)) return;

  size_t len = strlen(line);
  if (len + 1 > st.collapsed_length) {
    st.collapsed_length = len + 1;
    st.collapsed = static_cast<char *>(xrealloc(st.collapsed, st.collapsed_length));
  }
  memcpy(st.collapsed, line, len + 1);
  collapse_continuations(st.collapsed);
  remove_comments(st.collapsed);
  char *p = st.collapsed;
  while (*p != '\0' && strchr(" \t\n\v\f\r", *p) != nullptr) ++p;

  if (eval_assignment(st, p)) return;
  if (*p == '\0') return;

  char *word = p;
  size_t wlen = static_cast<size_t>(end_of_token(p) - p);
  char *rest = next_token(p + wlen);

  if (st.in_ignored_define) {
    if (word_is(word, wlen, "endef") && (*rest == '\0' || *rest == '#'))
      st.in_ignored_define = false;
    return;
  }

  int i = conditional_line(word, static_cast<int>(wlen), &ebuf->floc);
  if (i != -2) {
    if (i == -1) fatal(&ebuf->floc, _("invalid syntax in conditional"));
    st.ignoring = i;
    return;
  }
  if (st.ignoring) return;

  if (eval_directive(st, word, wlen, rest)) return;
  eval_rule_line(st, line);
}

void eval(struct ebuffer *ebuf, int set_default) {
  eval_state st;
  st.ebuf = ebuf;
  st.set_default = set_default;
  st.fi.filenm = ebuf->floc.filenm;
  ebuf->pending_lines = 0;

  for (;;) {
    ebuf->floc.lineno += static_cast<unsigned long>(ebuf->pending_lines);
    ebuf->pending_lines = 0;
    long nlines = readline(ebuf);
    if (nlines < 0) break;
    ebuf->pending_lines = nlines;
    char *line = ebuf->buffer;
    if (line[0] == '\0') continue;
    eval_line(st, line);
  }

  if (conditional_depth() != 0) fatal(&ebuf->floc, _("missing `endif'"));
  record_waiting_files(st);
  free(st.commands);
  free(st.collapsed);
}
