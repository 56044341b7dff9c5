// The compilation database: recognising compiler commands among the recipe commands,
// reading the simple shell forms around them, and writing the entries editors read.
#include "jobs/compdb.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/misc.h"
#include "core/scoped.h"
#include "driver/switches.h"
#include "files/file.h"
#include "jobs/exec.h"
#include "jobs/job.h"
#include "variables/expand.h"

using command_words = std::vector<std::string>;

// Without a slash, rfind gives npos and npos + 1 wraps to 0, so the whole word is taken.
// "arm-none-eabi-g++-12" first loses "-12", then matches "g++" with a dash before it. That dash is
// required, so "tcc" fails, and the size test needs something in front of it, so "-gcc" fails too.
bool is_compiler_name(const std::string &word) {
  std::string base = word.substr(word.rfind('/') + 1);
  // A version after a dash: gcc-12, clang++-15.0.
  size_t dash = base.rfind('-');
  if (dash != std::string::npos && dash + 1 < base.size() &&
      base.find_first_not_of("0123456789.", dash + 1) == std::string::npos &&
      isdigit(static_cast<unsigned char>(base[dash + 1])))
    base.erase(dash);
  static const char *const drivers[] = {"cc", "gcc", "g++", "c++", "clang", "clang++"};
  for (const char *d : drivers) {
    size_t n = strlen(d);
    if (base == d) return true;
    // A target prefix: x86_64-linux-gnu-gcc.
    if (base.size() > n + 1 && base.compare(base.size() - n, n, d) == 0 &&
        base[base.size() - n - 1] == '-')
      return true;
  }
  return false;
}

// The suffix runs from the last dot and is compared with case, since ".c" and ".C" are separate
// entries.
bool has_source_suffix(const std::string &name) {
  static const char *const suffixes[] = {".c",   ".i",   ".cc",  ".cp", ".cxx", ".cpp",
                                         ".CPP", ".c++", ".C",   ".ii", ".m",   ".mi",
                                         ".mm",  ".M",   ".mii", ".s",  ".S",   ".sx"};
  size_t slash = name.rfind('/');
  size_t dot = name.rfind('.');
  // A dot before the last slash belongs to a directory, as in "dir.c/x".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  // A dot that opens the file name, as in ".c" or "d/.c", starts a hidden file's name and not a
  // suffix.
  if (dot == 0 || (slash != std::string::npos && dot == slash + 1)) return false;
  for (const char *s : suffixes)
    if (name.compare(dot, std::string::npos, s) == 0) return true;
  return false;
}

// Characters that make a line more than plain words to this reader.
static bool special_anywhere(char c) { return strchr("|<>()$`*?[]^", c) != nullptr; }
// Inside a word these are ordinary characters: "x#y" and "a~z" pass, while "# note" and "~/x" are
// refused.
static bool special_at_word_start(char c) { return strchr("#~!{}", c) != nullptr; }

// Reads the line once, building words and closing them at blanks and separators. When it returns
// false, *commands may already hold the commands before the point of refusal, so callers must not
// use it.
bool split_simple_shell(const std::string &line, std::vector<command_words> *commands) {
  commands->clear();
  command_words cmd;
  std::string word;
  // Kept apart from `word` being empty, so that '' still yields an empty argument.
  bool in_word = false;
  auto end_word = [&]() {
    if (in_word) cmd.push_back(word);
    word.clear();
    in_word = false;
  };
  // Empty commands are dropped, so "a;;b" or a final newline adds nothing and each stored command
  // has a first word for callers to test.
  auto end_command = [&]() {
    end_word();
    if (!cmd.empty()) commands->push_back(cmd);
    cmd.clear();
  };
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    // A backslash and newline vanish without ending the word, so "a\", newline, "b" reads as "ab".
    // Any other escaped character is taken literally, even a blank or a separator, and a lone
    // backslash at the end is ignored.
    if (c == '\\') {
      if (i + 1 >= line.size()) continue;
      if (line[++i] != '\n') {
        word += line[i];
        in_word = true;
      }
    } else if (c == '\'') {
      // Nothing is special between single quotes, so the text is copied whole; without a closing
      // quote the line is refused.
      size_t close = line.find('\'', i + 1);
      if (close == std::string::npos) return false;
      word.append(line, i + 1, close - i - 1);
      in_word = true;
      i = close;
    } else if (c == '"') {
      // Inside double quotes a backslash takes only $, `, ", \ and newline literally.
      size_t j = i + 1;
      for (; j < line.size() && line[j] != '"'; ++j) {
        // The shell would expand these even inside double quotes, and the resulting words cannot
        // be known here.
        if (line[j] == '$' || line[j] == '`') return false;
        if (line[j] == '\\' && j + 1 < line.size() && strchr("$`\"\\\n", line[j + 1])) {
          // Stepping over the escaped character keeps \" from ending the string. Before other
          // characters the backslash stays, so "a\b" keeps all three characters.
          if (line[++j] != '\n') word += line[j];
          continue;
        }
        word += line[j];
      }
      if (j >= line.size()) return false;
      in_word = true;
      i = j;
    } else if (c == ' ' || c == '\t') {
      end_word();
    } else if (c == '\n' || c == ';') {
      end_command();
    } else if (c == '&') {
      // A single "&" runs a command in the background and is refused. "&&" is treated like ";":
      // whether the first command would succeed is not considered.
      if (i + 1 >= line.size() || line[i + 1] != '&') return false;
      end_command();
      ++i;
    } else if (special_anywhere(c) || (!in_word && special_at_word_start(c))) {
      return false;
    } else {
      // A first word with "=" assigns a variable for the command: not read here.
      if (c == '=' && cmd.empty()) return false;
      word += c;
      in_word = true;
    }
  }
  end_command();
  return true;
}

// The first word of $(NAME) for `f`, expanded without warnings; empty when none.
static std::string program_of_variable(const char *name, struct file *f) {
  char *value;
  {
    // CC or CXX may be undefined, and this lookup is not one the makefile wrote. The scope ends
    // right after the expansion, so the user's setting is back for everything else.
    scoped_set<int> quiet(warn_undefined_variables_flag, 0);
    value = allocated_variable_expand_for_file(concat(3, "$(", name, ")"), f);
  }
  std::string text = value;
  free(value);
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return "";
  // With no blank after the word, npos - start is still larger than what remains, so substr takes
  // the rest. A value of "gcc -m32" gives "gcc".
  return text.substr(start, text.find_first_of(" \t", start) - start);
}

// The name test comes first and spares the expansion for common drivers. A program from CC or CXX
// must match exactly as written: with CC set to "mycc", the word "/opt/mycc" is not accepted.
static bool is_compiler(const std::string &word, struct file *f) {
  if (is_compiler_name(word)) return true;
  for (const char *var : {"CC", "CXX"}) {
    std::string prog = program_of_variable(var, f);
    if (!prog.empty() && prog == word) return true;
  }
  return false;
}

// The line seems to run a compiler somewhere: one of its words names one.
static bool mentions_compiler(const std::string &line, struct file *f) {
  // A coarse scan for lines split_simple_shell refused: quotes simply end words, so a compiler
  // name that is only an argument counts too.
  std::string word;
  for (size_t i = 0; i <= line.size(); ++i) {
    // One extra round past the end acts as a blank, so the last word is tested as well.
    char c = i < line.size() ? line[i] : ' ';
    if (strchr(" \t\n;&|()`'\"", c) != nullptr) {
      if (!word.empty() && is_compiler(word, f)) return true;
      word.clear();
    } else {
      word += c;
    }
  }
  return false;
}

// The absolute names of f's prerequisites, as given and as found by the search.
static std::set<std::string> prerequisite_paths(const struct file *f) {
  // Both names are needed because a recipe may use either one, and the set absorbs the duplicate
  // when they agree. They are resolved from make's directory, not from where the command runs.
  std::set<std::string> paths;
  const std::string &cwd = build_record_directory();
  for (const struct dep *d = f->deps; d != nullptr; d = d->next) {
    paths.insert(absolute_path(cwd, dep_name(d)));
    if (d->file != nullptr) paths.insert(absolute_path(cwd, d->file->name));
  }
  return paths;
}

// A compiler command run in `dir`: an entry for each argument naming a source among f's
// prerequisites.
static void note_compile(struct file *f, const std::string &dir, const command_words &words) {
  std::string output;
  std::vector<std::string> sources;
  std::set<std::string> prereqs = prerequisite_paths(f);
  // Word 0 is the compiler itself. If several -o options appear, the last one is kept.
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string &w = words[i];
    if (w == "-o" && i + 1 < words.size()) {
      output = words[++i];
      continue;
    }
    // The joined form, "-oa.o", gives "a.o".
    if (w.size() > 2 && w.compare(0, 2, "-o") == 0) {
      output = w.substr(2);
      continue;
    }
    // The operands of these are never the source.
    if ((w == "-MF" || w == "-MT" || w == "-MQ" || w == "-x") && i + 1 < words.size()) {
      ++i;
      continue;
    }
    // The argument is resolved from `dir` and the prerequisites from make's directory, so "../a.c"
    // after "cd obj" can be compared with the prerequisite "a.c".
    if (has_source_suffix(w) && prereqs.count(absolute_path(dir, w)) != 0) sources.push_back(w);
  }
  // A command without a matching source, such as a link of object files, leaves no record.
  if (sources.empty()) return;
  const std::string &cwd = build_record_directory();
  // Without -o the output is the target, named from where make runs.
  if (output.empty()) output = dir == cwd ? f->name : absolute_path(cwd, f->name);
  for (const std::string &src : sources) {
    // compile_commands_json depends on this layout: fields 4 and 5 form its key and the arguments
    // start at field 6. Each source of one command gets its own record with the same output.
    record_fields r = {"C", dir, src, output, absolute_path(dir, src), absolute_path(dir, output)};
    r.insert(r.end(), words.begin(), words.end());
    build_record_append(r);
  }
}

void compdb_note_command(struct file *f, char **argv) {
  std::vector<command_words> commands;
  // Only the exact form of shell, -c or -ec, and one script is split as shell text. Any other argv
  // is already divided into words and is taken as a single command.
  if (argv[0] != nullptr && argv[1] != nullptr && argv[2] != nullptr && argv[3] == nullptr &&
      is_bourne_compatible_shell(argv[0]) &&
      (strcmp(argv[1], "-c") == 0 || strcmp(argv[1], "-ec") == 0)) {
    if (!split_simple_shell(argv[2], &commands)) {
      // An unreadable line counts as left out only if it seems to run a compiler; other complex
      // recipes pass silently.
      if (mentions_compiler(argv[2], f)) build_record_append({"S", f->name});
      return;
    }
  } else {
    command_words words;
    for (char **p = argv; *p != nullptr; ++p) words.push_back(*p);
    commands.push_back(words);
  }

  // This copy follows each "cd", so later commands are resolved from where they would run: "cd a
  // && cd b" ends in a/b.
  std::string dir = build_record_directory();
  for (size_t i = 0; i < commands.size(); ++i) {
    const command_words &cmd = commands[i];
    if (cmd[0] == "cd") {
      if (cmd.size() == 2 && cmd[1] != "-") {
        dir = absolute_path(dir, cmd[1]);
        continue;
      }
      // Where a later compiler would run is not plain.
      for (size_t j = i + 1; j < commands.size(); ++j)
        if (is_compiler(commands[j][0], f)) {
          build_record_append({"S", f->name});
          break;
        }
      // Stopping here keeps later compilers from being recorded with a wrong directory. Those
      // before the "cd" are already recorded, and one "S" stands for the rest.
      return;
    }
    if (is_compiler(cmd[0], f)) note_compile(f, dir, cmd);
  }
}

std::string compile_commands_json(const std::vector<record_fields> &records,
                                  unsigned int *skipped) {
  *skipped = 0;
  // The last record of each (source, output) pair wins, in the order of those last records.
  std::map<std::pair<std::string, std::string>, size_t> last;
  for (size_t i = 0; i < records.size(); ++i) {
    const record_fields &r = records[i];
    if (r[0] == "S") ++*skipped;
    // The size test comes before fields 4 and 5 are read and also requires at least one argument
    // word.
    if (r[0] == "C" && r.size() >= 7) last[{r[4], r[5]}] = i;
  }
  // The map runs in order of its keys, so sorting the kept indexes brings back the order of
  // recording.
  std::vector<size_t> order;
  for (const auto &[key, i] : last) order.push_back(i);
  std::sort(order.begin(), order.end());

  std::string out = "[";
  for (size_t n = 0; n < order.size(); ++n) {
    const record_fields &r = records[order[n]];
    out += n == 0 ? "\n" : ",\n";
    out += "  {\n    \"directory\": " + json_string(r[1]) + ",\n    \"arguments\": [";
    for (size_t a = 6; a < r.size(); ++a) out += (a > 6 ? ", " : "") + json_string(r[a]);
    out += "],\n    \"file\": " + json_string(r[2]) + ",\n    \"output\": " + json_string(r[3]) +
           "\n  }";
  }
  // With no entries this closes the bracket at once and gives "[]".
  out += order.empty() ? "]\n" : "\n]\n";
  return out;
}

void write_compile_commands(const std::vector<record_fields> &records, const std::string &path) {
  unsigned int skipped = 0;
  std::string text = compile_commands_json(records, &skipped);
  // A failed write is reported, and the count of commands left out is still given afterwards.
  if (!write_file_atomically(path, text)) perror_with_name("", path.c_str());
  if (skipped > 0)
    error(NILF, _("%u compiler command(s) left out of %s: too complex to read"), skipped,
          path.c_str());
}
