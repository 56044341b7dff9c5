// The function table, recognition and argument splitting of $(name args) calls,
// and the functions that deal with variables and control flow.
#include "functions/function.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/hash.h"
#include "core/misc.h"
#include "driver/switches.h"
#include "functions/filename.h"
#include "functions/shell.h"
#include "functions/text.h"
#include "reader/read.h"
#include "variables/expand.h"
#include "variables/variable.h"

static char *func_call(char *o, char **argv, const char *funcname);
static char *func_eval(char *o, char **argv, const char *funcname);
static char *func_value(char *o, char **argv, const char *funcname);
static char *func_foreach(char *o, char **argv, const char *funcname);
static char *func_if(char *o, char **argv, const char *funcname);
static char *func_or(char *o, char **argv, const char *funcname);
static char *func_and(char *o, char **argv, const char *funcname);
static char *func_origin(char *o, char **argv, const char *funcname);
static char *func_flavor(char *o, char **argv, const char *funcname);
static char *func_error(char *o, char **argv, const char *funcname);

#define FT_ENTRY(name, min, max, exp, func) \
  { (name), static_cast<unsigned char>(sizeof(name) - 1), (min), (max), (exp), (func) }

static const struct function_table_entry function_table_init[] = {
    FT_ENTRY("abspath", 0, 1, 1, func_abspath),
    FT_ENTRY("addprefix", 2, 2, 1, func_addsuffix_addprefix),
    FT_ENTRY("addsuffix", 2, 2, 1, func_addsuffix_addprefix),
    FT_ENTRY("basename", 0, 1, 1, func_basename_dir),
    FT_ENTRY("dir", 0, 1, 1, func_basename_dir),
    FT_ENTRY("notdir", 0, 1, 1, func_notdir_suffix),
    FT_ENTRY("subst", 3, 3, 1, func_subst),
    FT_ENTRY("suffix", 0, 1, 1, func_notdir_suffix),
    FT_ENTRY("filter", 2, 2, 1, func_filter_filterout),
    FT_ENTRY("filter-out", 2, 2, 1, func_filter_filterout),
    FT_ENTRY("findstring", 2, 2, 1, func_findstring),
    FT_ENTRY("firstword", 0, 1, 1, func_firstword),
    FT_ENTRY("flavor", 0, 1, 1, func_flavor),
    FT_ENTRY("join", 2, 2, 1, func_join),
    FT_ENTRY("lastword", 0, 1, 1, func_lastword),
    FT_ENTRY("patsubst", 3, 3, 1, func_patsubst),
    FT_ENTRY("realpath", 0, 1, 1, func_realpath),
    FT_ENTRY("shell", 0, 1, 1, func_shell),
    FT_ENTRY("sort", 0, 1, 1, func_sort),
    FT_ENTRY("strip", 0, 1, 1, func_strip),
    FT_ENTRY("wildcard", 0, 1, 1, func_wildcard),
    FT_ENTRY("word", 2, 2, 1, func_word),
    FT_ENTRY("wordlist", 3, 3, 1, func_wordlist),
    FT_ENTRY("words", 0, 1, 1, func_words),
    FT_ENTRY("origin", 0, 1, 1, func_origin),
    FT_ENTRY("foreach", 3, 3, 0, func_foreach),
    FT_ENTRY("call", 1, 0, 1, func_call),
    FT_ENTRY("info", 0, 1, 1, func_error),
    FT_ENTRY("error", 0, 1, 1, func_error),
    FT_ENTRY("warning", 0, 1, 1, func_error),
    FT_ENTRY("if", 2, 3, 0, func_if),
    FT_ENTRY("or", 1, 0, 0, func_or),
    FT_ENTRY("and", 1, 0, 0, func_and),
    FT_ENTRY("value", 0, 1, 1, func_value),
    FT_ENTRY("eval", 0, 1, 1, func_eval),
};

#define FUNCTION_TABLE_ENTRIES (sizeof(function_table_init) / sizeof(function_table_init[0]))
static_assert(FUNCTION_TABLE_ENTRIES == 35, "the language has 35 built-in functions");

// Longest name in the table: a longer run of name characters is no function.
#define MAX_FUNCTION_NAME 10

static struct hash_table function_table;

static unsigned long function_table_entry_hash_1(const void *keyv) {
  const struct function_table_entry *key = static_cast<const struct function_table_entry *>(keyv);
  return string_n_hash_1(key->name, key->len);
}

static unsigned long function_table_entry_hash_2(const void *keyv) {
  const struct function_table_entry *key = static_cast<const struct function_table_entry *>(keyv);
  return string_n_hash_2(key->name, key->len);
}

static int function_table_entry_hash_cmp(const void *xv, const void *yv) {
  const struct function_table_entry *x = static_cast<const struct function_table_entry *>(xv);
  const struct function_table_entry *y = static_cast<const struct function_table_entry *>(yv);
  int result = x->len - y->len;
  if (result) return result;
  if (x->name == y->name) return 0;
  return strncmp(x->name, y->name, x->len);
}

// ---- Runaway recursion ----
// A user function that calls itself without end, or an evaluated text that
// evaluates itself, would otherwise recurse until the stack overflows.  The
// stack in use, measured from a base recorded at start-up against a budget
// derived from the stack limit, stops it with a clear message; real recursion
// (a function walking a list of thousands of words one by one) nests as deep as
// the stack allows.

static uintptr_t stack_base;    // frame address when the table was created
static uintptr_t stack_budget;  // bytes of stack expansion may use

// The usable stack less three sixteenths kept for the frames below the last check.
// (The engine's own nesting check allows an eighth more, so a runaway call or eval
// is named here, as such.)
static uintptr_t compute_stack_budget(void) {
  const size_t limit = usable_stack_size();
  return static_cast<uintptr_t>(limit - limit / 8 - limit / 16);
}

// Enters one more call or eval named name; ends the run when the stack would run out.
static void enter_nested_call(const char *name) {
  uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (stack_base == 0) stack_base = here;
  if (stack_budget == 0) stack_budget = compute_stack_budget();
  uintptr_t used = stack_base > here ? stack_base - here : here - stack_base;
  if (used > stack_budget)
    fatal(expansion_floc(),
          _("recursion too deep in call to `%s' (more than %lu KiB of stack in use)"), name,
          static_cast<unsigned long>(stack_budget >> 10));
}

const struct floc *expansion_floc(void) { return expanding_var ? *expanding_var : NILF; }

void hash_init_function_table(void) {
  if (stack_base == 0) stack_base = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  hash_init(&function_table, FUNCTION_TABLE_ENTRIES * 2, function_table_entry_hash_1,
            function_table_entry_hash_2, function_table_entry_hash_cmp);
  hash_load(&function_table, const_cast<function_table_entry *>(function_table_init),
            FUNCTION_TABLE_ENTRIES, sizeof(struct function_table_entry));
}

// lookup_function on a text that ends at limit (or at its NUL when limit is null).
static const struct function_table_entry *lookup_function_in(const char *s, const char *limit) {
  const char *e = s;
  while (e != limit && ((*e >= 'a' && *e <= 'z') || *e == '-')) ++e;
  if (e == s || e - s > MAX_FUNCTION_NAME || !(e == limit || *e == '\0' || isblank_char(*e)))
    return nullptr;
  if (function_table.ht_vec == nullptr) hash_init_function_table();
  struct function_table_entry key = {s, static_cast<unsigned char>(e - s), 0, 0, 0, nullptr};
  return static_cast<const struct function_table_entry *>(hash_find_item(&function_table, &key));
}

const struct function_table_entry *lookup_function(const char *s) {
  return lookup_function_in(s, nullptr);
}

char *expand_builtin_function(char *o, int argc, char **argv,
                              const struct function_table_entry *entry_p) {
  if (argc < static_cast<int>(entry_p->minimum_args))
    fatal(expansion_floc(), _("insufficient number of arguments (%d) to function `%s'"), argc,
          entry_p->name);
  if (argc == 0) return o;
  return entry_p->func_ptr(o, argv, entry_p->name);
}

// The comma that ends the argument starting at ptr (nesting counted for the
// call's own bracket kind only), or null when the argument runs to end.
static char *find_next_argument(char startparen, char endparen, const char *ptr, const char *end) {
  int count = 0;
  for (; ptr < end; ++ptr) {
    if (*ptr == startparen)
      ++count;
    else if (*ptr == endparen) {
      if (--count < 0) return nullptr;
    } else if (*ptr == ',' && count == 0)
      return const_cast<char *>(ptr);
  }
  return nullptr;
}

int handle_function(char **op, const char **stringp) {
  return handle_function_in(op, stringp, nullptr);
}

// ---- Functions whose arguments are passed unexpanded ----
// They get their arguments as ranges of the text being expanded, not as
// copies: each copy would hold all the text nested inside it, so deeply nested
// calls would take memory quadratic in their depth.

// One unexpanded argument: the text from beg up to end (exclusive).
struct arg_range {
  const char *beg;
  const char *end;
};

static char *foreach_ranges(char *o, const struct arg_range *args, int nargs);
static char *if_ranges(char *o, const struct arg_range *args, int nargs);
static char *or_ranges(char *o, const struct arg_range *args, int nargs);
static char *and_ranges(char *o, const struct arg_range *args, int nargs);

// The range form of each handler that takes unexpanded arguments.
static const struct {
  char *(*func_ptr)(char *, char **, const char *);
  char *(*ranged)(char *, const struct arg_range *, int);
} ranged_handlers[] = {
    {func_foreach, foreach_ranges},
    {func_if, if_ranges},
    {func_or, or_ranges},
    {func_and, and_ranges},
};

static char *(*ranged_handler(const struct function_table_entry *entry_p))(char *,
                                                                           const struct arg_range *,
                                                                           int) {
  for (const auto &h : ranged_handlers)
    if (h.func_ptr == entry_p->func_ptr) return h.ranged;
  abort();  // every function with unexpanded arguments has a range form
}

// Splits [beg, end) into the function's arguments (`most` of them at the most)
// and runs the function on them; *op becomes the new output end.
static void run_unexpanded(char **op, const struct function_table_entry *entry_p, const char *beg,
                           const char *end, char openparen, char closeparen, int most) {
  struct arg_range small_args[4] = {};
  struct arg_range *args =
      most <= 4 ? small_args
                : static_cast<struct arg_range *>(xmalloc(most * sizeof(struct arg_range)));
  const char *p = beg;
  int nargs = 0;
  for (;;) {
    ++nargs;
    const char *next = nullptr;
    if (nargs != entry_p->maximum_args) next = find_next_argument(openparen, closeparen, p, end);
    if (next == nullptr) next = end;
    args[nargs - 1] = {p, next};
    if (next == end) break;
    p = next + 1;
  }
  if (nargs < static_cast<int>(entry_p->minimum_args))
    fatal(expansion_floc(), _("insufficient number of arguments (%d) to function `%s'"), nargs,
          entry_p->name);
  *op = ranged_handler(entry_p)(*op, args, nargs);
  if (args != small_args) free(args);
}

// The same functions called with NUL-terminated arguments (through `call`).
static char *run_on_strings(char *o, char **argv,
                            char *(*ranged)(char *, const struct arg_range *, int) ) {
  int nargs = 0;
  while (argv[nargs] != nullptr) ++nargs;
  struct arg_range small_args[4] = {};
  struct arg_range *args =
      nargs <= 4 ? small_args
                 : static_cast<struct arg_range *>(xmalloc(nargs * sizeof(struct arg_range)));
  for (int i = 0; i < nargs; ++i) args[i] = {argv[i], argv[i] + strlen(argv[i])};
  o = ranged(o, args, nargs);
  if (args != small_args) free(args);
  return o;
}

static char *func_foreach(char *o, char **argv, const char *) {
  return run_on_strings(o, argv, foreach_ranges);
}
static char *func_if(char *o, char **argv, const char *) {
  return run_on_strings(o, argv, if_ranges);
}
static char *func_or(char *o, char **argv, const char *) {
  return run_on_strings(o, argv, or_ranges);
}
static char *func_and(char *o, char **argv, const char *) {
  return run_on_strings(o, argv, and_ranges);
}

// Expands the range at *op and returns the end of the result.  The buffer may
// move: *op is updated to the start of the result.
static char *expand_range_at(char **op, struct arg_range r) {
  char *start = variable_expand_string(*op, r.beg, (r.end - r.beg));
  *op = start;
  return start + strlen(start);
}

// The range without the six white-space characters at either end.
static struct arg_range stripped(struct arg_range r) {
  while (r.beg < r.end && is_white(*r.beg)) ++r.beg;
  while (r.end > r.beg && is_white(r.end[-1])) --r.end;
  return r;
}

static char *foreach_ranges(char *o, const struct arg_range *args, int) {
  char *varname = expand_argument(args[0].beg, args[0].end);
  char *list = expand_argument(args[1].beg, args[1].end);
  struct arg_range body = args[2];

  push_new_variable_scope();
  struct variable *var = define_variable(varname, strlen(varname), "", o_automatic, 0);

  // The loop variable's value lives in one buffer large enough for any word,
  // so that the loop allocates nothing per word.
  size_t room = strlen(list) + 1;
  char *valbuf = static_cast<char *>(xmalloc(room));
  free(var->value);
  var->value = valbuf;

  const char *list_iterator = list;
  const char *p;
  unsigned int len;
  int doneany = 0;
  while ((p = find_next_token(&list_iterator, &len)) != nullptr) {
    if (var->value != valbuf) {
      // The body redefined the variable in this scope; take the value back.
      free(var->value);
      valbuf = static_cast<char *>(xmalloc(room));
      var->value = valbuf;
    }
    memcpy(valbuf, p, len);
    valbuf[len] = '\0';
    o = expand_range_at(&o, body);
    o = variable_buffer_output(o, " ", 1);
    doneany = 1;
  }
  if (doneany) --o;

  pop_variable_scope();
  free(varname);
  free(list);
  return o;
}

static char *if_ranges(char *o, const struct arg_range *args, int nargs) {
  struct arg_range cond = stripped(args[0]);
  int result = 0;
  if (cond.beg != cond.end) {
    // Expanded aside, not where the result goes: the output buffer never
    // shrinks, and a recursive function would keep a long condition's room at
    // every level of its nesting.
    char *value = expand_argument(cond.beg, cond.end);
    result = *value != '\0';
    free(value);
  }
  int pick = result ? 1 : 2;
  if (pick < nargs) o = expand_range_at(&o, args[pick]);
  return o;
}

static char *or_ranges(char *o, const struct arg_range *args, int nargs) {
  for (int i = 0; i < nargs; ++i) {
    struct arg_range text = stripped(args[i]);
    if (text.beg == text.end) continue;
    char *end = expand_range_at(&o, text);
    if (end != o) return end;
  }
  return o;
}

static char *and_ranges(char *o, const struct arg_range *args, int nargs) {
  for (int i = 0; i < nargs; ++i) {
    struct arg_range text = stripped(args[i]);
    if (text.beg == text.end) return o;
    char *end = expand_range_at(&o, text);
    if (end == o) return o;
    if (i + 1 == nargs) return end;
  }
  return o;
}

int handle_function_in(char **op, const char **stringp, const char *limit) {
  const char *beg = *stringp + 1;
  const struct function_table_entry *entry_p = lookup_function_in(beg, limit);
  if (entry_p == nullptr) return 0;

  char openparen = **stringp;
  char closeparen = openparen == '(' ? ')' : '}';
  beg += entry_p->len;
  while (beg != limit && isblank_char(*beg)) ++beg;

  // Find the end of the call; the commas outside nested brackets of the call's
  // own kind separate the arguments.  (Counting the nested ones as well would
  // size the argument array of every level of a deep nesting by all the
  // commas inside it.)
  int commas = 0, nesting = 0;
  const char *end;
  for (end = beg; end != limit && *end != '\0'; ++end) {
    if (*end == ',' && nesting == 0)
      ++commas;
    else if (*end == openparen)
      ++nesting;
    else if (*end == closeparen && --nesting < 0)
      break;
  }
  if (end == limit || *end == '\0')
    fatal(expansion_floc(), _("unterminated call to function `%s': missing `%c'"), entry_p->name,
          closeparen);
  *stringp = end;

  if (!entry_p->expand_args) {
    run_unexpanded(op, entry_p, beg, end, openparen, closeparen, commas + 1);
    return 1;
  }

  char *small_argv[16];
  char **argv =
      commas + 2 <= 16 ? small_argv : static_cast<char **>(xmalloc((commas + 2) * sizeof(char *)));
  const char *p = beg;
  int nargs = 0;
  for (;;) {
    ++nargs;
    const char *next = nullptr;
    if (nargs != entry_p->maximum_args) next = find_next_argument(openparen, closeparen, p, end);
    if (next == nullptr) next = end;
    argv[nargs - 1] = expand_argument(p, next);
    if (next == end) break;
    p = next + 1;
  }
  argv[nargs] = nullptr;

  *op = expand_builtin_function(*op, nargs, argv, entry_p);

  for (int i = 0; i < nargs; ++i) free(argv[i]);
  if (argv != small_argv) free(argv);
  return 1;
}

// ---- User-defined functions ----

// Arguments of the innermost $(call ...) in progress, counting $(0).
static int call_args_in_force = 0;

// Defines $(n) as a simple automatic variable in the innermost scope.
static struct variable *define_call_argument(int n, const char *value) {
  char num[12];
  char *p = num + sizeof num;
  do {
    *--p = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  return define_variable(p, static_cast<unsigned int>(num + sizeof num - p), value, o_automatic, 0);
}

// Defines $(n) with the expanded argument *argp itself as its value, which the
// variable now owns (*argp is left null): a function recursing over a long
// list then holds each level's argument once, not twice.
static void adopt_call_argument(int n, char **argp) {
  char *value = *argp;
  size_t length = strlen(value);
  struct variable *v = define_call_argument(n, "");
  free(v->value);
  v->value = static_cast<char *>(xrealloc(value, length + 1));  // give back the buffer's spare room
  v->value_alloc = nullptr;
  *argp = nullptr;
}

static char *func_call(char *o, char **argv, const char *) {
  // Trim white space around the name: the leading part by skipping, the
  // trailing part in place.
  char *fname = argv[0];
  while (is_white(*fname)) ++fname;
  if (*fname == '\0') return o;
  char *fend = fname + strlen(fname);
  while (fend > fname && is_white(fend[-1])) --fend;
  *fend = '\0';
  unsigned int flen = fend - fname;

  const struct function_table_entry *entry_p = lookup_function(fname);
  if (entry_p != nullptr) {
    int i = 0;
    while (argv[i + 1] != nullptr) ++i;
    return expand_builtin_function(o, i, argv + 1, entry_p);
  }

  struct variable *v = lookup_variable(fname, flen);
  if (v == nullptr && warn_undefined_variables_flag)
    error(reading_file, _("warning: undefined variable `%.*s'"), static_cast<int>(flen), fname);
  if (v == nullptr || *v->value == '\0') return o;

  enter_nested_call(fname);

  push_new_variable_scope();
  // $(0) is the first argument as it now stands: trailing white space gone.
  define_call_argument(0, argv[0]);
  int i = 1;
  for (; argv[i] != nullptr; ++i) adopt_call_argument(i, &argv[i]);
  // Hide the enclosing call's further arguments from this one.
  for (; i < call_args_in_force; ++i) define_call_argument(i, "");

  // Allow the body to use this function again (recursion), as many times as
  // the count can say.
  v->exp_count = 32767;
  int saved_args = call_args_in_force;
  call_args_in_force = i;

  // The value is produced the way a reference $(fname) would, but without
  // re-parsing the name as makefile text.
  if (v->recursive) {
    char *value = recursively_expand(v);
    o = variable_buffer_output(o, value, strlen(value));
    free(value);
  } else {
    o = variable_buffer_output(o, v->value, strlen(v->value));
  }

  call_args_in_force = saved_args;
  pop_variable_scope();
  // The body may have redefined or removed the variable: find it again.
  v = lookup_variable(fname, flen);
  if (v != nullptr) v->exp_count = 0;
  return o;
}

static char *func_eval(char *o, char **argv, const char *) {
  enter_nested_call("eval");
  char *buf;
  unsigned int len;
  install_variable_buffer(&buf, &len);
  eval_buffer(argv[0]);
  restore_variable_buffer(buf, len);
  return o;
}

static char *func_value(char *o, char **argv, const char *) {
  struct variable *v = lookup_variable(argv[0], strlen(argv[0]));
  if (v != nullptr) o = variable_buffer_output(o, v->value, strlen(v->value));
  return o;
}

static char *func_origin(char *o, char **argv, const char *) {
  struct variable *v = lookup_variable(argv[0], strlen(argv[0]));
  const char *text;
  if (v == nullptr)
    text = "undefined";
  else
    switch (v->origin) {
      case o_default:
        text = "default";
        break;
      case o_env:
        text = "environment";
        break;
      case o_file:
        text = "file";
        break;
      case o_env_override:
        text = "environment override";
        break;
      case o_command:
        text = "command line";
        break;
      case o_override:
        text = "override";
        break;
      case o_automatic:
        text = "automatic";
        break;
      default:
        abort();
    }
  return variable_buffer_output(o, text, strlen(text));
}

static char *func_flavor(char *o, char **argv, const char *) {
  struct variable *v = lookup_variable(argv[0], strlen(argv[0]));
  const char *text = v == nullptr ? "undefined" : v->recursive ? "recursive" : "simple";
  return variable_buffer_output(o, text, strlen(text));
}

static char *func_error(char *o, char **argv, const char *funcname) {
  // Join the arguments with ", " into one message.
  size_t len = 0;
  for (char **argvp = argv; *argvp != nullptr; ++argvp) len += strlen(*argvp) + 2;
  char *msg = static_cast<char *>(xmalloc(len + 1));
  char *p = msg;
  for (char **argvp = argv; *argvp != nullptr; ++argvp) {
    size_t n = strlen(*argvp);
    memcpy(p, *argvp, n);
    p += n;
    if (argvp[1] != nullptr) {
      memcpy(p, ", ", 2);
      p += 2;
    }
  }
  *p = '\0';

  switch (*funcname) {
    case 'e':
      fatal(reading_file, "%s", msg);
    case 'w':
      error(reading_file, "%s", msg);
      break;
    case 'i':
      printf("%s\n", msg);
      fflush(stdout);
      break;
    default:
      abort();
  }
  free(msg);
  return o;
}
