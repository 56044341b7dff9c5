// The switch table and everything derived from it: decoding of the command line and of
// MAKEFLAGS, command-line words that define variables or name goals, the debug level,
// and the MAKEFLAGS/MFLAGS texts that pass the switches on to sub-makes.
#include "driver/options.h"

#include <ctype.h>
#include <getopt.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <string>

#include "core/debug.h"
#include "core/strcache.h"
#include "driver/run.h"
#include "driver/switches.h"
#include "driver/version.h"
#include "files/file.h"
#include "reader/read.h"
#include "reader/rule_record.h"
#include "variables/assign.h"
#include "variables/expand.h"
#include "variables/variable.h"

// ---- The switch-bound globals ----
struct command_variable *command_variables = nullptr;

int always_make_set = 0, always_make_flag = 0;
int debug_flag = 0;
struct stringlist *db_flags = nullptr;
int env_overrides = 0;
int print_usage_flag = 0;
int ignore_errors_flag = 0;
unsigned int job_slots = 1;
unsigned int default_job_slots = 1;
unsigned int inf_jobs = 0;
struct stringlist *jobserver_fds = nullptr;
int keep_going_flag = 0, default_keep_going_flag = 0;
double max_load_average = -1.0, default_load_average = -1.0;
int check_symlink_flag = 0;
int just_print_flag = 0;
int print_data_base_flag = 0;
int question_flag = 0;
int no_builtin_rules_flag = 0;
int no_builtin_variables_flag = 0;
int silent_flag = 0;
int touch_flag = 0;
int print_version_flag = 0;
struct stringlist *verbosity_flags = nullptr;
int print_directory_flag = 0;
int inhibit_print_directory_flag = 0;
int warn_undefined_variables_flag = 0;
int explain_flag = 0;
struct stringlist *output_sync_option = nullptr;
struct stringlist *makefiles = nullptr, *directories = nullptr, *include_dirs_switch = nullptr,
                  *old_files = nullptr, *new_files = nullptr, *eval_strings = nullptr;
struct stringlist *timings_files = nullptr, *compile_commands_files = nullptr,
                  *build_record_switch = nullptr;

void ignore_all_errors(void) { ignore_errors_flag = 1; }
void silence_all_recipes(void) { silent_flag = 1; }

struct update_mode current_update_mode(void) {
  return {touch_flag, question_flag, just_print_flag};
}

void set_update_mode(struct update_mode mode) {
  touch_flag = mode.touch;
  question_flag = mode.question;
  just_print_flag = mode.just_print;
}

// ---- The switch table ----

namespace {

// How a switch takes and stores its argument.
enum switch_type { flag, flag_off, string, filename, positive_int, floating, ignore };

struct command_switch {
  int c;  // short letter, or >= 128 for a long-only switch
  enum switch_type type;
  void *value_ptr;               // the global receiving the value
  unsigned int env : 1;          // honoured when it comes from MAKEFLAGS
  unsigned int toenv : 1;        // written into MAKEFLAGS/MFLAGS
  unsigned int no_makefile : 1;  // left out of MAKEFLAGS while makefiles are remade
  const void *noarg_value;       // value without the optional argument (the argument is
                                 // optional exactly when this is set)
  const void *default_value;     // a value equal to this is not written into MAKEFLAGS
  const char *long_name;
  bool beyond_standard = false;  // an extension, or a second name: abbreviations pass it by
};

}  // namespace

static const char basic_debug_word[] = "basic";
static const char default_compile_commands_name[] = "compile_commands.json";
static const char default_output_sync_word[] = "target";

// The two names of the jobserver descriptors switch.
constexpr int jobserver_fds_code = 129, jobserver_auth_code = 200;

static constexpr struct command_switch switches[] = {
    // Extensions with a value come first, so that MAKEFLAGS lists them after the letters;
    // they reach sub-makes, which add to the build record they name.
    {137, string, &build_record_switch, 1, 1, 0, nullptr, nullptr, "build-record", true},
    {136, filename, &compile_commands_files, 1, 1, 0, default_compile_commands_name, nullptr,
     "compile-commands", true},
    {135, filename, &timings_files, 1, 1, 0, nullptr, nullptr, "timings", true},
    {'b', ignore, nullptr, 0, 0, 0, nullptr, nullptr, nullptr},
    {'B', flag, &always_make_set, 1, 1, 0, nullptr, nullptr, "always-make"},
    {'C', filename, &directories, 0, 0, 0, nullptr, nullptr, "directory"},
    {'d', flag, &debug_flag, 1, 1, 0, nullptr, nullptr, nullptr},
    {128, string, &db_flags, 1, 1, 0, basic_debug_word, nullptr, "debug"},
    {'e', flag, &env_overrides, 1, 1, 0, nullptr, nullptr, "environment-overrides"},
    {'f', filename, &makefiles, 0, 0, 0, nullptr, nullptr, "file"},
    {'h', flag, &print_usage_flag, 0, 0, 0, nullptr, nullptr, "help"},
    {'i', flag, &ignore_errors_flag, 1, 1, 0, nullptr, nullptr, "ignore-errors"},
    {'I', filename, &include_dirs_switch, 1, 1, 0, nullptr, nullptr, "include-dir"},
    {'j', positive_int, &job_slots, 1, 1, 0, &inf_jobs, &default_job_slots, "jobs"},
    // The same descriptors under the name other clients of the protocol look for (gcc's
    // LTO driver among them): read from MAKEFLAGS, never written into the variable; the
    // environment of a recipe carries it after jobserver-fds (see target_environment).
    {jobserver_auth_code, string, &jobserver_fds, 1, 0, 0, nullptr, nullptr, "jobserver-auth",
     true},
    {jobserver_fds_code, string, &jobserver_fds, 1, 1, 0, nullptr, nullptr, "jobserver-fds"},
    {'k', flag, &keep_going_flag, 1, 1, 0, nullptr, &default_keep_going_flag, "keep-going"},
    {'l', floating, &max_load_average, 1, 1, 0, &default_load_average, &default_load_average,
     "load-average"},
    {'L', flag, &check_symlink_flag, 1, 1, 0, nullptr, nullptr, "check-symlink-times"},
    {'m', ignore, nullptr, 0, 0, 0, nullptr, nullptr, nullptr},
    {'n', flag, &just_print_flag, 1, 1, 1, nullptr, nullptr, "just-print"},
    {'o', filename, &old_files, 0, 0, 0, nullptr, nullptr, "old-file"},
    {'O', string, &output_sync_option, 1, 1, 0, default_output_sync_word, nullptr, "output-sync",
     true},
    {'p', flag, &print_data_base_flag, 1, 1, 0, nullptr, nullptr, "print-data-base"},
    {'q', flag, &question_flag, 1, 1, 1, nullptr, nullptr, "question"},
    {'r', flag, &no_builtin_rules_flag, 1, 1, 0, nullptr, nullptr, "no-builtin-rules"},
    {'R', flag, &no_builtin_variables_flag, 1, 1, 0, nullptr, nullptr, "no-builtin-variables"},
    {'s', flag, &silent_flag, 1, 1, 0, nullptr, nullptr, "silent"},
    {'S', flag_off, &keep_going_flag, 1, 1, 0, nullptr, &default_keep_going_flag, "no-keep-going"},
    {'t', flag, &touch_flag, 1, 1, 1, nullptr, nullptr, "touch"},
    {'v', flag, &print_version_flag, 1, 1, 0, nullptr, nullptr, "version"},
    {130, string, &verbosity_flags, 1, 1, 0, nullptr, nullptr, "verbosity"},
    {'w', flag, &print_directory_flag, 1, 1, 0, nullptr, nullptr, "print-directory"},
    {131, flag, &inhibit_print_directory_flag, 1, 1, 0, nullptr, nullptr, "no-print-directory"},
    {'W', filename, &new_files, 0, 0, 0, nullptr, nullptr, "what-if"},
    {132, flag, &warn_undefined_variables_flag, 1, 1, 0, nullptr, nullptr,
     "warn-undefined-variables"},
    {133, string, &eval_strings, 1, 0, 0, nullptr, nullptr, "eval"},
    // Extensions.
    {134, flag, &explain_flag, 1, 1, 0, nullptr, nullptr, "explain", true},
};

constexpr unsigned int num_switches = sizeof switches / sizeof switches[0];

// getopt_long answers with the code alone, so two switches sharing one would be mixed up.
static constexpr bool switch_codes_unique() {
  for (unsigned int i = 0; i < num_switches; ++i)
    for (unsigned int j = i + 1; j < num_switches; ++j)
      if (switches[i].c == switches[j].c) return false;
  return true;
}
static_assert(switch_codes_unique(), "two switches share one option code");

// Further long names for switches of the table.
static const struct option long_option_aliases[] = {
    {"quiet", no_argument, nullptr, 's'},
    {"stop", no_argument, nullptr, 'S'},
    {"new-file", required_argument, nullptr, 'W'},
    {"assume-new", required_argument, nullptr, 'W'},
    {"assume-old", required_argument, nullptr, 'o'},
    {"max-load", optional_argument, nullptr, 'l'},
    {"dry-run", no_argument, nullptr, 'n'},
    {"recon", no_argument, nullptr, 'n'},
    {"makefile", required_argument, nullptr, 'f'},
};

constexpr unsigned int num_aliases = sizeof long_option_aliases / sizeof long_option_aliases[0];

// The tables handed to getopt_long; long_option_beyond_standard[i] says whether
// long_options[i] is an extension.
static char options[1 + num_switches * 3 + 1];
static std::vector<struct option> long_options;
static std::vector<bool> long_option_beyond_standard;

static bool short_option(int c) { return c <= 127; }

static bool takes_argument(enum switch_type type) {
  return type != flag && type != flag_off && type != ignore;
}

// Abbreviations read as they would without the extensions. For a word "--NAME[=ARG]"
// whose NAME is no whole option name: when it abbreviates a single standard option, the
// word is spelt out in full in `storage` (getopt_long would count an extension sharing
// the prefix as a second possibility); when it abbreviates several, it is ambiguous among
// the standard options alone, reported (when `report`) as getopt_long words it, and the
// result is false. A word that abbreviates only extensions is left to getopt_long.
static bool spell_out_abbreviation(char *&word, std::deque<std::string> &storage, const char *argv0,
                                   bool report) {
  if (word[0] != '-' || word[1] != '-') return true;
  const char *name = word + 2;
  const size_t namelen = strcspn(name, "=");
  if (namelen == 0) return true;
  const size_t n = long_options.size() - 1;  // without the terminating entry
  for (size_t i = 0; i < n; ++i)
    if (strlen(long_options[i].name) == namelen &&
        strncmp(long_options[i].name, name, namelen) == 0)
      return true;
  size_t first = n;
  std::vector<size_t> ambiguous;  // getopt_long's possibilities: the first match and each
                                  // later one that means something else
  for (size_t i = 0; i < n; ++i) {
    const struct option &o = long_options[i];
    if (long_option_beyond_standard[i] || strncmp(o.name, name, namelen) != 0) continue;
    if (first == n) {
      first = i;
    } else if (o.has_arg != long_options[first].has_arg || o.val != long_options[first].val) {
      if (ambiguous.empty()) ambiguous.push_back(first);
      ambiguous.push_back(i);
    }
  }
  if (first == n) return true;
  if (!ambiguous.empty()) {
    if (report) {
      std::string text = argv0;
      text += ": option '";
      text += word;
      text += "' is ambiguous; possibilities:";
      for (size_t i : ambiguous) {
        text += " '--";
        text += long_options[i].name;
        text += '\'';
      }
      text += '\n';
      fflush(stdout);
      fputs(text.c_str(), stderr);
    }
    return false;
  }
  storage.push_back(std::string("--") + long_options[first].name + (name + namelen));
  word = storage.back().data();
  return true;
}

void init_switches(void) {
  if (options[0] != '\0') return;
  char *p = options;
  // Non-option words come back in order, as option code 1.
  *p++ = '-';
  for (const command_switch &cs : switches) {
    struct option lo;
    lo.name = cs.long_name ? cs.long_name : "";
    lo.flag = nullptr;
    lo.val = cs.c;
    if (!takes_argument(cs.type))
      lo.has_arg = no_argument;
    else
      lo.has_arg = cs.noarg_value ? optional_argument : required_argument;
    long_options.push_back(lo);
    long_option_beyond_standard.push_back(cs.beyond_standard);
    if (short_option(cs.c)) {
      *p++ = static_cast<char>(cs.c);
      if (takes_argument(cs.type)) {
        *p++ = ':';
        if (cs.noarg_value) *p++ = ':';
      }
    }
  }
  *p = '\0';
  for (const struct option &alias : long_option_aliases) {
    long_options.push_back(alias);
    long_option_beyond_standard.push_back(false);
  }
  long_options.push_back({nullptr, 0, nullptr, 0});
}

int short_switch_argument(char c) {
  init_switches();
  if (c == '\0' || c == ':' || c == '-') return 0;
  const char *p = strchr(options + 1, c);
  if (p == nullptr || p[1] != ':') return 0;
  return p[2] == ':' ? 2 : 1;
}

// Appends s to the list at *slp, creating it or growing it by 5 entries as needed.
static void stringlist_append(struct stringlist **slp, const char *s) {
  struct stringlist *sl = *slp;
  if (sl == nullptr) {
    sl = static_cast<struct stringlist *>(xmalloc(sizeof(struct stringlist)));
    sl->max = 5;
    sl->idx = 0;
    sl->list = static_cast<const char **>(xmalloc(sl->max * sizeof(const char *)));
    *slp = sl;
  } else if (sl->idx == sl->max - 1) {
    sl->max += 5;
    sl->list = static_cast<const char **>(xrealloc(sl->list, sl->max * sizeof(const char *)));
  }
  sl->list[sl->idx++] = s;
  sl->list[sl->idx] = nullptr;
}

static bool all_digits(const char *s) {
  for (; *s != '\0'; ++s)
    if (!isdigit(static_cast<unsigned char>(*s))) return false;
  return true;
}

// The descriptors come under either name; when the name changes, the values given under
// the earlier one are dropped, so the later word wins. Values repeated under one name
// still meet the jobserver's check that they agree.
static void drop_other_jobserver_name(const command_switch &cs) {
  static int last_code = 0;
  if (cs.c != jobserver_fds_code && cs.c != jobserver_auth_code) return;
  if (last_code != 0 && last_code != cs.c && jobserver_fds != nullptr) {
    for (unsigned int i = 0; i < jobserver_fds->idx; ++i)
      free(const_cast<char *>(jobserver_fds->list[i]));
    jobserver_fds->idx = 0;
    jobserver_fds->list[0] = nullptr;
  }
  last_code = cs.c;
}

// A string or file-name switch.  `long_form` says whether the user wrote the long name,
// which is then the name the diagnostic shows.
static bool store_string_switch(const command_switch &cs, const char *arg, const char *used_name,
                                bool long_form) {
  bool bad = false;
  if (arg == nullptr) {
    arg = static_cast<const char *>(cs.noarg_value);
  } else if (*arg == '\0') {
    char letter[2] = {static_cast<char>(cs.c), '\0'};
    error(NILF, _("the `%s%s' option requires a non-empty string argument"), long_form ? "--" : "-",
          long_form ? used_name : letter);
    bad = true;
  }
  const char *value = cs.type == filename ? expand_command_line_file(arg) : xstrdup(arg);
  drop_other_jobserver_name(cs);
  stringlist_append(static_cast<struct stringlist **>(cs.value_ptr), value);
  return bad;
}

// A positive number: every character a digit and the value at least 1.
static bool store_positive_int(const command_switch &cs, const char *arg) {
  if (arg == nullptr) {
    *static_cast<unsigned int *>(cs.value_ptr) = *static_cast<const unsigned int *>(cs.noarg_value);
    return false;
  }
  unsigned long value = 0;
  for (const char *p = arg; *p != '\0' && isdigit(static_cast<unsigned char>(*p)); ++p) {
    value = value * 10 + static_cast<unsigned long>(*p - '0');
    if (value > INT_MAX) value = INT_MAX;  // more jobs than can ever run: saturate
  }
  if (value < 1 || !all_digits(arg)) {
    error(NILF, _("the `-%c' option requires a positive integral argument"), cs.c);
    return true;
  }
  *static_cast<unsigned int *>(cs.value_ptr) = static_cast<unsigned int>(value);
  return false;
}

// Stands for an ambiguous abbreviation in the words handed to getopt_long.
static char ambiguous_word[] = "ambiguous";

void decode_switches(int argc, char **argv, int env) {
  init_switches();
  // getopt_long speaks up only about the command line, never about MAKEFLAGS.
  opterr = !env;
  optind = 0;
  bool bad = false;
  // The words getopt_long sees: argv with abbreviations spelt out (they live as long as
  // getopt_long's scan).
  std::vector<char *> words(argv, argv + argc);
  words.push_back(nullptr);
  std::deque<std::string> spelt_out;
  argv = words.data();

  while (optind < argc) {
    // A word that starts a new argument (not the rest of a cluster of letters, which
    // never begins with two dashes) may be an abbreviation.
    // An ambiguous one, reported, comes back as a non-option word that stands for it.
    const int next = optind == 0 ? 1 : optind;  // 0: the scan starts afresh at argv[1]
    if (next < argc && !spell_out_abbreviation(argv[next], spelt_out, argv[0], !env))
      argv[next] = ambiguous_word;
    int longind = -1;
    int c = getopt_long(argc, argv, options, long_options.data(), &longind);
    if (c == EOF) break;
    if (c == 1 && optarg == ambiguous_word) {
      bad = true;
      continue;
    }
    if (c == 1) {
      handle_non_switch_argument(optarg, env);
      continue;
    }
    if (c == '?') {
      bad = true;
      continue;
    }
    for (const command_switch &cs : switches) {
      if (cs.c != c) continue;
      const bool doit = !env || cs.env;
      const char *arg = optarg;
      switch (cs.type) {
        case flag:
        case flag_off:
          if (doit) *static_cast<int *>(cs.value_ptr) = cs.type == flag;
          break;
        case ignore:
          break;
        case string:
        case filename:
          if (doit &&
              store_string_switch(
                  cs, arg, longind >= 0 ? long_options[static_cast<size_t>(longind)].name : "",
                  longind >= 0))
            bad = true;
          break;
        case positive_int:
          // "-j 8": a following word of digits is the argument ("-j all" is not).
          if (arg == nullptr && optind < argc && all_digits(argv[optind])) arg = argv[optind++];
          if (doit && store_positive_int(cs, arg)) bad = true;
          break;
        case floating:
          if (arg == nullptr && optind < argc &&
              (isdigit(static_cast<unsigned char>(argv[optind][0])) || argv[optind][0] == '.'))
            arg = argv[optind++];
          if (doit)
            *static_cast<double *>(cs.value_ptr) =
                arg != nullptr ? atof(arg) : *static_cast<const double *>(cs.noarg_value);
          break;
      }
      break;
    }
  }

  // The words after "--".
  while (optind < argc) handle_non_switch_argument(argv[optind++], env);

  if (!env && (bad || print_usage_flag)) {
    print_usage(bad);
    die(bad ? 2 : 0);
  }
}

void set_build_record_switch(const char *value) {
  stringlist_append(&build_record_switch, xstrdup(value));
}

std::vector<std::string> split_env_switch_words(const char *value) {
  std::vector<std::string> words;
  std::string word;
  const char *p = next_token(value);
  while (*p != '\0') {
    if (*p == '\\' && p[1] != '\0') {
      word += p[1];
      p += 2;
    } else if (isblank_char(*p)) {
      words.push_back(word);
      word.clear();
      p = next_token(p);
    } else {
      word += *p++;
    }
  }
  // Also after trailing blanks: they end the last word and leave an empty one.
  if (!words.empty() || !word.empty()) words.push_back(word);
  return words;
}

void decode_env_switches(const char *envar, unsigned int len) {
  std::string ref = "$(";
  ref.append(envar, len);
  ref += ')';
  std::vector<std::string> words = split_env_switch_words(variable_expand(ref.c_str()));
  if (words.empty()) return;

  // The single-letter flags of MAKEFLAGS are written without their dash.
  if (words[0][0] != '-' && words[0].find('=') == std::string::npos) words[0] = "-" + words[0];

  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(program));
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  decode_switches(static_cast<int>(words.size()) + 1, argv.data(), 1);
}

void handle_non_switch_argument(const char *arg, int env) {
  if (arg[0] == '-' && arg[1] == '\0') return;

  char *line = xstrdup(arg);
  struct variable *v = try_variable_definition(NILF, line, o_command, 0);
  free(line);
  if (v != nullptr) {
    // A variable given twice keeps the place of its first definition.
    for (struct command_variable *cv = command_variables; cv != nullptr; cv = cv->next)
      if (cv->variable == v) return;
    struct command_variable *cv =
        static_cast<struct command_variable *>(xmalloc(sizeof(struct command_variable)));
    cv->variable = v;
    cv->next = command_variables;
    command_variables = cv;
    return;
  }

  // Words of MAKEFLAGS that are not assignments are not goals.
  if (env) return;

  struct file *f = enter_file(expand_command_line_file(arg));
  f->cmd_target = 1;
  struct dep *d = alloc_dep();
  d->file = f;
  if (lastgoal == nullptr)
    goals = d;
  else
    lastgoal->next = d;
  lastgoal = d;

  struct variable *gv = lookup_variable("MAKECMDGOALS", 12);
  if (gv == nullptr) {
    define_variable_in_set("MAKECMDGOALS", 12, f->name, o_default, 0, &global_variable_set, NILF);
  } else {
    std::string value = gv->value;
    value += ' ';
    value += f->name;
    define_variable_in_set("MAKECMDGOALS", 12, value.c_str(), o_default, 0, &global_variable_set,
                           NILF);
  }
}

const char *expand_command_line_file(const char *name) {
  if (name[0] == '\0') fatal(NILF, _("empty string invalid as file name"));

  char *expanded = nullptr;
  if (name[0] == '~') {
    expanded = tilde_expand(name);
    if (expanded != nullptr) name = expanded;
  }

  // "./foo" and ".//./foo" name "foo"; "./" alone stays.
  while (name[0] == '.' && name[1] == '/' && name[2] != '\0') {
    name += 2;
    while (*name == '/') ++name;
  }
  const char *result = strcache_add(*name == '\0' ? "./" : name);
  free(expanded);
  return result;
}

void decode_debug_flags(void) {
  if (debug_flag) set_debug_level(DEBUG_ALL);
  if (db_flags == nullptr) return;

  for (const char **pp = db_flags->list; *pp != nullptr; ++pp) {
    const char *p = *pp;
    while (true) {
      // Only the first letter of each word counts.
      switch (tolower(static_cast<unsigned char>(*p))) {
        case 'a':
          add_debug_level(DEBUG_ALL);
          break;
        case 'b':
          add_debug_level(DEBUG_BASIC);
          break;
        case 'i':
          add_debug_level(DEBUG_BASIC | DEBUG_IMPLICIT);
          break;
        case 'j':
          add_debug_level(DEBUG_JOBS);
          break;
        case 'm':
          add_debug_level(DEBUG_BASIC | DEBUG_MAKEFILES);
          break;
        case 'v':
          add_debug_level(DEBUG_BASIC | DEBUG_VERBOSE);
          break;
        default:
          fatal(NILF, _("unknown debug level specification `%s'"), p);
      }
      while (*++p != '\0')
        if (*p == ',' || *p == ' ') break;
      if (*p == '\0') break;
      ++p;
    }
  }
}

char *quote_for_env(char *out, const char *in) {
  for (; *in != '\0'; ++in) {
    if (*in == '$')
      *out++ = '$';
    else if (isblank_char(*in) || *in == '\\')
      *out++ = '\\';
    *out++ = *in;
  }
  return out;
}

std::string quoted_for_env(const char *in) {
  std::string out(2 * strlen(in), '\0');
  out.resize(static_cast<size_t>(quote_for_env(out.data(), in) - out.data()));
  return out;
}

namespace {

// One switch to write into MFLAGS, with its argument when has_arg.
struct flag_item {
  const command_switch *cs;
  bool has_arg;
  std::string arg;
};

}  // namespace

// The switches to pass on, later table entries first; a list keeps its values' order.
static std::vector<flag_item> collect_flags(int all, int makefile) {
  std::vector<flag_item> items;
  for (unsigned int i = num_switches; i-- > 0;) {
    const command_switch &cs = switches[i];
    if (!cs.toenv || (makefile && cs.no_makefile)) continue;
    switch (cs.type) {
      case flag:
      case flag_off: {
        int value = *static_cast<const int *>(cs.value_ptr);
        bool set = cs.type == flag ? value != 0 : value == 0;
        if (set &&
            (cs.default_value == nullptr || value != *static_cast<const int *>(cs.default_value)))
          items.push_back({&cs, false, ""});
        break;
      }
      case positive_int: {
        if (!all) break;
        unsigned int value = *static_cast<const unsigned int *>(cs.value_ptr);
        if (cs.default_value && value == *static_cast<const unsigned int *>(cs.default_value))
          break;
        if (cs.noarg_value && value == *static_cast<const unsigned int *>(cs.noarg_value))
          items.push_back({&cs, true, ""});
        else if (cs.c == 'j')
          // Without a jobserver a sub-make runs its jobs one at a time.
          items.push_back({&cs, true, "1"});
        else
          items.push_back({&cs, true, std::to_string(value)});
        break;
      }
      case floating: {
        if (!all) break;
        double value = *static_cast<const double *>(cs.value_ptr);
        if (cs.default_value && value == *static_cast<const double *>(cs.default_value)) break;
        if (cs.noarg_value && value == *static_cast<const double *>(cs.noarg_value)) {
          items.push_back({&cs, true, ""});
        } else {
          char buf[64];
          snprintf(buf, sizeof buf, "%g", value);
          items.push_back({&cs, true, buf});
        }
        break;
      }
      case string:
      case filename: {
        if (!all) break;
        const struct stringlist *sl = *static_cast<struct stringlist *const *>(cs.value_ptr);
        if (sl == nullptr) break;
        for (unsigned int j = 0; j < sl->idx; ++j) items.push_back({&cs, true, sl->list[j]});
        break;
      }
      case ignore:
        break;
    }
  }
  return items;
}

std::string makeflags_text(int all, int makefile, std::string *mflags) {
  std::string text = "-";
  for (const flag_item &item : collect_flags(all, makefile)) {
    const bool is_short = short_option(item.cs->c);
    if (is_short) {
      text += static_cast<char>(item.cs->c);
    } else {
      if (text.back() != '-') text += " -";
      text += '-';
      text += item.cs->long_name;
    }
    if (item.has_arg) {
      if (!item.arg.empty()) {
        // An optional argument must stay attached to its letter ("-Oline").
        bool attached = is_short && item.cs->type == string && item.cs->noarg_value != nullptr;
        if (!attached) text += is_short ? ' ' : '=';
        text += quoted_for_env(item.arg.c_str());
      }
      text += " -";
    } else if (!is_short) {
      text += " -";
    }
  }
  if (text == "-")
    text.clear();
  else if (text.size() >= 2 && text.compare(text.size() - 2, 2, " -") == 0)
    text.resize(text.size() - 2);
  *mflags = text;

  if (eval_strings != nullptr) {
    if (!text.empty()) text += ' ';
    text += "$(-*-eval-flags-*-)";
  }
  if (all && command_variables != nullptr) {
    if (!text.empty()) text += " -- ";
    text += posix_pedantic ? "$(-*-command-variables-*-)" : "$(MAKEOVERRIDES)";
  }
  if (text.size() >= 2 && text[0] == '-' && text[1] != '-') text.erase(0, 1);
  return text;
}

const char *define_makeflags(int all, int makefile) {
  std::string mflags;
  std::string makeflags = makeflags_text(all, makefile, &mflags);
  define_variable_in_set("MFLAGS", 6, mflags.c_str(), o_env, 1, &global_variable_set, NILF);
  struct variable *v = define_variable_in_set("MAKEFLAGS", 9, makeflags.c_str(), o_file, 1,
                                              &global_variable_set, NILF);
  if (!all) v->export_ = v_export;
  return v->value;
}
