// Tests of switch decoding, MAKEFLAGS/MFLAGS construction, command-line words and the
// quoting that lets sub-makes split MAKEFLAGS back into the same switches.
#include "driver/options.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/debug.h"
#include "core/strcache.h"
#include "driver/run.h"
#include "driver/switches.h"
#include "files/file.h"
#include "reader/rule_record.h"
#include "variables/expand.h"
#include "variables/variable.h"

namespace {

// Frees a switch's list; the words of string switches are owned copies.
void free_list(struct stringlist *&sl, bool owns_words) {
  // A switch that was never given has no list, so null is an ordinary case here.
  if (sl == nullptr) return;
  // Only the first idx slots hold words. Interned names belong to the string cache and must not be
  // freed here, which is why callers have to say who owns them.
  if (owns_words)
    for (unsigned int i = 0; i < sl->idx; ++i) free(const_cast<char *>(sl->list[i]));
  free(sl->list);
  free(sl);
  // The parameter is a reference to the global pointer, so this clears the switch itself. Without
  // it the next decode would append to freed memory, and a second reset would free the list twice.
  sl = nullptr;
}

// Puts every switch global back to its start-of-run value.
void reset_switches() {
  always_make_set = always_make_flag = debug_flag = env_overrides = print_usage_flag = 0;
  ignore_errors_flag = keep_going_flag = check_symlink_flag = just_print_flag = 0;
  print_data_base_flag = question_flag = no_builtin_rules_flag = no_builtin_variables_flag = 0;
  silent_flag = touch_flag = print_version_flag = print_directory_flag = 0;
  inhibit_print_directory_flag = warn_undefined_variables_flag = 0;
  job_slots = 1;
  // A negative limit stands for no load limit, the same value a bare -l leaves behind.
  max_load_average = -1.0;
  // These four switches take plain strings and own their words; the five in the next loop take
  // file names, whose words are interned.
  for (struct stringlist **sl : {&db_flags, &jobserver_fds, &verbosity_flags, &eval_strings})
    free_list(*sl, true);
  for (struct stringlist **sl :
       {&makefiles, &directories, &include_dirs_switch, &old_files, &new_files})
    free_list(*sl, false);
  // Only the links are freed. The variables they point to live on, either in the global variable
  // set or in the static array of add_command_variable.
  while (command_variables != nullptr) {
    struct command_variable *next = command_variables->next;
    free(command_variables);
    command_variables = next;
  }
  while (goals != nullptr) {
    struct dep *next = goals->next;
    free_dep(goals);
    goals = next;
  }
  // The goal this pointed to has just been freed, and goals are appended at the tail, so a stale
  // pointer would corrupt the next test's list.
  lastgoal = nullptr;
  posix_pedantic = 0;
  db_level = 0;
}

// Creates the tables that command-line words are entered into, once per process.
void init_tables() {
  strcache_init();
  // SetUp runs this before each test, so the null checks keep existing tables. Variables and files
  // entered by one test therefore remain visible to later tests in the same process, and only the
  // switch globals start afresh.
  if (global_variable_set.table.ht_vec == nullptr) init_hash_global_variable_set();
  if (files.ht_vec == nullptr) init_hash_files();
}

// Fixture for tests that touch the switch globals. It resets them on both sides of a test, so
// neither an earlier test nor a failed assertion that returns early can leave switches set for the
// next one.
class OptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    init_tables();
    reset_switches();
  }
  void TearDown() override { reset_switches(); }

  // Decodes words as a command line (env 0) or as MAKEFLAGS words (env 1).
  static void decode(std::vector<std::string> words, int env = 0) {
    // The pointers refer to the by-value words, which die when this function returns. Whatever
    // decode_switches keeps must therefore be copied or interned, and the list checks made after
    // decode rely on that.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>("make"));
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // The count covers "make" and the words but not the closing null: two words give argc 3, with
    // argv[3] null.
    decode_switches(static_cast<int>(words.size()) + 1, argv.data(), env);
  }

  static std::string makeflags(int all = 1, int makefile = 0, std::string *mflags = nullptr) {
    std::string ignored;
    // The mflags result is mandatory for makeflags_text, so callers that don't want it get a
    // throwaway string.
    return makeflags_text(all, makefile, mflags ? mflags : &ignored);
  }

  // A command-line definition as main would have recorded it.
  static void add_command_variable(const char *name) {
    // Static storage keeps the variables alive after the call and zeroes the fields not set here.
    // The four slots are used in rotation, so a fifth call in one process reuses the first; no
    // test may hold more than four at a time.
    static struct variable vars[4];
    static unsigned int used = 0;
    struct variable *v = &vars[used++ % 4];
    v->name = const_cast<char *>(name);
    // The link comes from the heap because reset_switches releases it with free. It goes in at the
    // head, keeping the list newest first.
    auto *cv = static_cast<struct command_variable *>(xmalloc(sizeof(struct command_variable)));
    *cv = {command_variables, v};
    command_variables = cv;
  }
};

TEST(QuoteForEnv, DoublesDollarsAndEscapesBlanksAndBackslashes) {
  const struct {
    const char *in, *out;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"my dir", "my\\ dir"},
      {"x$y", "x$$y"},
      {"a\tb", "a\\\tb"},
      {"back\\slash", "back\\\\slash"},
      {"$$ \\", "$$$$\\ \\\\"},
  };
  for (const auto &c : cases) {
    char buf[64];
    // The filler makes a stray terminator visible: the byte at the returned end must still be 'Z'.
    // The longest result here is 11 bytes, well within the buffer.
    memset(buf, 'Z', sizeof buf);
    char *end = quote_for_env(buf, c.in);
    // The length has to come from the returned end, since the buffer holds no terminator.
    EXPECT_EQ(std::string(buf, static_cast<size_t>(end - buf)), c.out) << c.in;
    EXPECT_EQ(*end, 'Z') << "no NUL is written";
  }
}

TEST(SplitEnvSwitchWords, BackslashesAndBlanks) {
  using words = std::vector<std::string>;
  EXPECT_EQ(split_env_switch_words(""), words{});
  // Blanks alone give no words at all, unlike blanks that follow a word.
  EXPECT_EQ(split_env_switch_words("   "), words{});
  EXPECT_EQ(split_env_switch_words("ks"), words{"ks"});
  // The extra parentheses stop the preprocessor from splitting the macro's arguments at the comma
  // inside the braces.
  EXPECT_EQ(split_env_switch_words("  -k \t -s"), (words{"-k", "-s"}));
  EXPECT_EQ(split_env_switch_words("-I my\\ dir"), (words{"-I", "my dir"}));
  // The value is a, two backslashes, a blank, b. The first backslash takes the second literally,
  // so the blank is left unescaped and still separates.
  EXPECT_EQ(split_env_switch_words("a\\\\ b"), (words{"a\\", "b"}));
  EXPECT_EQ(split_env_switch_words("x\\$y"), (words{"x$y"}));
  // Trailing blanks leave a final empty word.
  EXPECT_EQ(split_env_switch_words("ks "), (words{"ks", ""}));
  // A backslash at the very end stays as it is.
  EXPECT_EQ(split_env_switch_words("a\\"), (words{"a\\"}));
}

TEST_F(OptionsTest, FlagsAreWrittenInReverseTableOrder) {
  decode({"-k", "-s"});
  std::string mflags;
  // MAKEFLAGS omits the dash before a leading group of single letters, while MFLAGS keeps it so
  // that it can be put straight on a command line.
  EXPECT_EQ(makeflags(1, 0, &mflags), "sk");
  EXPECT_EQ(mflags, "-sk");
}

TEST_F(OptionsTest, JobserverDebugAndCommandVariables) {
  decode({"-k", "-j4", "--debug=b"});
  EXPECT_EQ(job_slots, 4u);
  // What the jobserver set-up leaves behind for a pipe on descriptors 3 and 4.
  job_slots = 0;
  decode({"--jobserver-fds=3,4"});
  add_command_variable("FOO");
  std::string mflags;
  // Only the first group loses its dash, so -j carries its own. It has no number because job_slots
  // is 0. The command variables follow "--" as a reference and appear in MAKEFLAGS only, not in
  // MFLAGS.
  EXPECT_EQ(makeflags(1, 0, &mflags),
            "k --jobserver-fds=3,4 -j --debug=b -- $(MAKEOVERRIDES)");
  EXPECT_EQ(mflags, "-k --jobserver-fds=3,4 -j --debug=b");
  // In POSIX mode the definitions are reached through a different variable name; the rest of the
  // text is unchanged.
  posix_pedantic = 1;
  EXPECT_EQ(
      makeflags(),
      "k --jobserver-fds=3,4 -j --debug=b -- $(-*-command-variables-*-)");
}

// A value given under the other name replaces what is stored, while one under the same name is
// appended. In the last case 7,8 is dropped when the name changes to --jobserver-fds, and then 5,6
// joins 3,4.
TEST_F(OptionsTest, JobserverDescriptorsUnderEitherNameTheLaterWins) {
  const struct {
    std::vector<std::string> words;
    std::vector<std::string> values;
  } cases[] = {
      {{"--jobserver-auth=5,6"}, {"5,6"}},
      {{"--jobserver-fds=3,4", "--jobserver-auth=3,4"}, {"3,4"}},
      {{"--jobserver-fds=3,4", "--jobserver-auth=5,6"}, {"5,6"}},
      {{"--jobserver-auth=5,6", "--jobserver-fds=3,4"}, {"3,4"}},
      // Repeats under one name are kept for the jobserver's check that they agree.
      {{"--jobserver-fds=3,4", "--jobserver-fds=5,6"}, {"3,4", "5,6"}},
      {{"--jobserver-auth=7,8", "--jobserver-fds=3,4", "--jobserver-fds=5,6"}, {"3,4", "5,6"}},
  };
  for (const auto &c : cases) {
    // The rule has to hold both for the command line and for words from MAKEFLAGS.
    for (int env : {0, 1}) {
      reset_switches();
      decode(c.words, env);
      ASSERT_NE(jobserver_fds, nullptr) << c.words[0];
      std::vector<std::string> got(jobserver_fds->list, jobserver_fds->list + jobserver_fds->idx);
      EXPECT_EQ(got, c.values) << c.words[0] << " ... (" << c.words.size() << " words)";
      // The slot after the last word must be null even after a replacement has shortened the list.
      EXPECT_EQ(jobserver_fds->list[jobserver_fds->idx], nullptr);
    }
  }
  // The variable names the descriptors once; the pair a recipe's environment carries
  // reads back as one value.
  reset_switches();
  decode({"--jobserver-fds=3,4"});
  EXPECT_EQ(makeflags(), "--jobserver-fds=3,4");
  const std::string text = "--jobserver-fds=3,4 --jobserver-auth=3,4";
  reset_switches();
  define_variable_in_set("ZUQ_TEST_FLAGS", 14, text.c_str(), o_file, 1, &global_variable_set, NILF);
  decode_env_switches("ZUQ_TEST_FLAGS", 14);
  ASSERT_NE(jobserver_fds, nullptr);
  // The second name replaces the first one's equal value, so one entry remains instead of two.
  EXPECT_EQ(jobserver_fds->idx, 1u);
  EXPECT_STREQ(jobserver_fds->list[0], "3,4");
}

TEST_F(OptionsTest, JobsWithoutJobserverPassOne) {
  decode({"-j", "8"});
  EXPECT_EQ(job_slots, 8u);
  // With no jobserver descriptors the 8 is not handed on; the sub-make is told to run one job.
  EXPECT_EQ(makeflags(), "j 1");
  EXPECT_EQ(makeflags(0), "") << "numbers are left out until all switches are written";
}

TEST_F(OptionsTest, LongOnlySwitches) {
  decode({"--debug"});
  std::string mflags;
  // A bare --debug is stored as "basic", and that default is written out explicitly.
  EXPECT_EQ(makeflags(1, 0, &mflags), "--debug=basic");
  EXPECT_EQ(mflags, "--debug=basic");

  reset_switches();
  decode({"-e", "--warn-undefined-variables"});
  // When a long switch comes first, the text keeps its dashes, and the -e after it needs its own.
  EXPECT_EQ(makeflags(), "--warn-undefined-variables -e");
}

TEST_F(OptionsTest, ArgumentsAreQuotedAndKeepTheirOrder) {
  decode({"-I", "my dir", "-I", "x$y", "-l", "2.5"});
  EXPECT_DOUBLE_EQ(max_load_average, 2.5);
  // Different switches come out in reverse table order, which puts -l first, but the two -I
  // arguments stay as given because their order is the search order. The dollar is doubled since
  // MAKEFLAGS is a recursive variable, whose expansion turns $$ back into $.
  EXPECT_EQ(makeflags(), "l 2.5 -I my\\ dir -I x$$y");
}

TEST_F(OptionsTest, ArgumentEndingInDashStaysWhole) {
  decode({"-I", "dir-"});
  std::string mflags;
  // The final dash belongs to the argument and must not be dropped as if it were a switch group
  // left without letters.
  EXPECT_EQ(makeflags(1, 0, &mflags), "I dir-");
  EXPECT_EQ(mflags, "-I dir-");
  add_command_variable("FOO");
  EXPECT_EQ(makeflags(), "I dir- -- $(MAKEOVERRIDES)");
}

TEST_F(OptionsTest, RemakeSwitchesWithheldWhileMakefilesAreRemade) {
  decode({"-n", "-k", "-q", "-t"});
  // With makefile set, -n, -q and -t are left out, so sub-makes run while makefiles are remade
  // really do their work; -k is unaffected.
  EXPECT_EQ(makeflags(1, 1), "k");
  EXPECT_EQ(makeflags(1, 0), "tqnk");
}

TEST_F(OptionsTest, OnlyVariablesOrEvalStrings) {
  add_command_variable("FOO");
  std::string mflags;
  // With no switches before it the reference stands alone, without the "--" separator.
  EXPECT_EQ(makeflags(1, 0, &mflags), "$(MAKEOVERRIDES)");
  EXPECT_EQ(mflags, "");
  EXPECT_EQ(makeflags(0, 0, &mflags), "") << "variables are passed only with all switches";

  reset_switches();
  decode({"--eval=X"});
  EXPECT_EQ(makeflags(1, 0, &mflags), "$(-*-eval-flags-*-)");
  EXPECT_EQ(mflags, "");
  decode({"-k"});
  // The --eval string from the earlier decode is still set. Unlike command variables, eval strings
  // are passed on even when all is 0.
  EXPECT_EQ(makeflags(0, 0), "k $(-*-eval-flags-*-)");
}

TEST_F(OptionsTest, NoKeepGoingAndDefaults) {
  decode({"-k", "-S"});
  // Both switches act on the same flag, so the later one wins.
  EXPECT_EQ(keep_going_flag, 0);
  EXPECT_EQ(makeflags(), "") << "-S at its default value is not written";
  decode({"-j", "1", "-l"});
  EXPECT_EQ(makeflags(), "");
}

// There is no reset between the steps: each decode overwrites the number left by the one before.
TEST_F(OptionsTest, NumericSwitchArguments) {
  decode({"-j"});
  EXPECT_EQ(job_slots, 0u) << "-j alone means unlimited";
  EXPECT_EQ(makeflags(), "j");
  decode({"--jobs=3"});
  EXPECT_EQ(job_slots, 3u);
  // An optional number may be the next word, and one that begins with a decimal point counts too.
  decode({"-l", ".5"});
  EXPECT_DOUBLE_EQ(max_load_average, 0.5);
  decode({"-l"});
  EXPECT_DOUBLE_EQ(max_load_average, -1.0) << "-l alone removes the limit";
  decode({"--max-load=4"});
  EXPECT_DOUBLE_EQ(max_load_average, 4.0);
  // job_slots is 3 here, but without a jobserver it is written as 1.
  EXPECT_EQ(makeflags(), "l 4 -j 1");
}

// With env set, a bad number gives a message and decoding goes on. The message names the short
// form even for --jobs, and job_slots keeps its earlier value.
TEST_F(OptionsTest, BadNumbersFromMakeflagsAreReportedButNotFatal) {
  testing::internal::CaptureStderr();
  decode({"-j0"}, 1);
  decode({"--jobs=x1"}, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "make: the `-j' option requires a positive integral argument\n"
            "make: the `-j' option requires a positive integral argument\n");
  EXPECT_EQ(job_slots, 1u);
}

TEST_F(OptionsTest, EmptyStringArgumentNamesTheFormUsed) {
  testing::internal::CaptureStderr();
  decode({"--debug="}, 1);
  decode({"--verbosity="}, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "make: the `--debug' option requires a non-empty string argument\n"
            "make: the `--verbosity' option requires a non-empty string argument\n");
  ASSERT_NE(db_flags, nullptr);
  EXPECT_STREQ(db_flags->list[0], "") << "the empty word is still stored";
}

TEST_F(OptionsTest, MakeflagsIgnoresSwitchesWithoutTheEnvBit) {
  // Switches barred from MAKEFLAGS are still parsed along with their arguments, so the --eval and
  // -k that follow them take effect.
  decode({"-C", "sub", "-f", "other.mk", "-o", "old", "-W", "new", "-h", "--eval=x", "-k"}, 1);
  EXPECT_EQ(directories, nullptr);
  EXPECT_EQ(makefiles, nullptr);
  EXPECT_EQ(old_files, nullptr);
  EXPECT_EQ(new_files, nullptr);
  EXPECT_EQ(print_usage_flag, 0);
  EXPECT_NE(eval_strings, nullptr);
  EXPECT_EQ(keep_going_flag, 1);
}

TEST_F(OptionsTest, StringListsGrowAndStayTerminated) {
  std::vector<std::string> words;
  for (int i = 0; i < 12; ++i) words.push_back("--verbosity=v" + std::to_string(i));
  decode(words);
  ASSERT_NE(verbosity_flags, nullptr);
  EXPECT_EQ(verbosity_flags->idx, 12u);
  // Capacity stays ahead of the count: 12 words in 15 slots leave room for the closing null at
  // index 12.
  EXPECT_EQ(verbosity_flags->max, 15u);
  EXPECT_STREQ(verbosity_flags->list[11], "v11");
  EXPECT_EQ(verbosity_flags->list[12], nullptr);
}

TEST_F(OptionsTest, AliasesReachTheirSwitches) {
  // A required argument may follow "=" or be the next word; both forms are used here.
  decode({"--quiet", "--dry-run", "--makefile=a.mk", "--assume-old", "o.x", "--new-file=n.x",
          "--recon", "--stop"});
  EXPECT_EQ(silent_flag, 1);
  EXPECT_EQ(just_print_flag, 1);
  ASSERT_NE(makefiles, nullptr);
  EXPECT_STREQ(makefiles->list[0], "a.mk");
  ASSERT_NE(old_files, nullptr);
  EXPECT_STREQ(old_files->list[0], "o.x");
  ASSERT_NE(new_files, nullptr);
  EXPECT_STREQ(new_files->list[0], "n.x");
}

// Words are split at commas or blanks and judged by their first letter, so "bogus" counts as b.
// Levels add up over repeated switches: j and then b gives jobs plus basic.
TEST_F(OptionsTest, DebugLetters) {
  const struct {
    std::vector<std::string> words;
    unsigned int level;
  } cases[] = {
      {{"--debug=v,j"}, DEBUG_BASIC | DEBUG_VERBOSE | DEBUG_JOBS},
      {{"--debug=bogus"}, DEBUG_BASIC},
      {{"--debug=I m"}, DEBUG_BASIC | DEBUG_IMPLICIT | DEBUG_MAKEFILES},
      {{"--debug=a"}, DEBUG_ALL},
      {{"-d"}, DEBUG_ALL},
      {{"--debug=j", "--debug=b"}, DEBUG_JOBS | DEBUG_BASIC},
      {{}, 0},
  };
  for (const auto &c : cases) {
    // Debug words accumulate in db_flags, so without a reset each case would inherit the levels of
    // those before it.
    reset_switches();
    decode(c.words);
    decode_debug_flags();
    EXPECT_EQ(db_level, c.level) << (c.words.empty() ? "" : c.words[0]);
  }
}

TEST_F(OptionsTest, UnknownDebugLetterIsFatal) {
  decode({"--debug=b,x"});
  // The exit happens in a child process, so the test itself carries on. The b is accepted before x
  // is refused.
  EXPECT_EXIT(decode_debug_flags(), testing::ExitedWithCode(2),
              "^make: \\*\\*\\* unknown debug level specification `x'.  Stop.\n$");
}

// Leading "./" and the slashes after it are stripped repeatedly: ".//./bar" becomes "./bar", then
// "bar". If nothing would remain, "./" is kept. A "./" further in, or a leading "..", is left
// alone.
TEST_F(OptionsTest, CommandLineFileNames) {
  const struct {
    const char *in, *out;
  } cases[] = {
      {"./foo", "foo"}, {".//./bar", "bar"}, {"./", "./"},     {"././", "./"},
      {".//", "./"},    {"a/./b", "a/./b"},  {"/abs", "/abs"}, {"..//x", "..//x"},
  };
  for (const auto &c : cases) {
    const char *result = expand_command_line_file(c.in);
    EXPECT_STREQ(result, c.out) << c.in;
    // This compares pointers, not text: interning gives equal names one address.
    EXPECT_EQ(result, strcache_add(c.out)) << "the result is interned";
  }
  EXPECT_EXIT(expand_command_line_file(""), testing::ExitedWithCode(2),
              "empty string invalid as file name");
}

// The switches survive the trip through MAKEFLAGS into a sub-make's decoding.
TEST_F(OptionsTest, MakeflagsDecodeBackToTheSameSwitches) {
  decode({"-k", "-s", "-i", "-I", "my dir", "-l", "2.5", "--debug=v,j", "-e",
          "--warn-undefined-variables", "-j"});
  const std::string text = makeflags();
  // Clearing everything first ensures that the values checked below come from the text alone.
  reset_switches();
  define_variable_in_set("ZUQ_TEST_FLAGS", 14, text.c_str(), o_file, 1, &global_variable_set, NILF);
  decode_env_switches("ZUQ_TEST_FLAGS", 14);
  EXPECT_EQ(keep_going_flag, 1);
  EXPECT_EQ(silent_flag, 1);
  EXPECT_EQ(ignore_errors_flag, 1);
  EXPECT_EQ(env_overrides, 1);
  EXPECT_EQ(warn_undefined_variables_flag, 1);
  EXPECT_EQ(job_slots, 0u);
  EXPECT_DOUBLE_EQ(max_load_average, 2.5);
  ASSERT_NE(include_dirs_switch, nullptr);
  EXPECT_STREQ(include_dirs_switch->list[0], "my dir");
  ASSERT_NE(db_flags, nullptr);
  EXPECT_STREQ(db_flags->list[0], "v,j");
  // Encoding the decoded switches again must give identical text, or MAKEFLAGS would drift with
  // each level of sub-make.
  EXPECT_EQ(makeflags(), text);
}

TEST_F(OptionsTest, MakeflagsFromTheEnvironment) {
  // A first word with neither a dash nor "=" is read as a group of switch letters, so "ks" acts as
  // -ks.
  define_variable_in_set("ZUQ_TEST_FLAGS", 14, "ks", o_env, 1, &global_variable_set, NILF);
  decode_env_switches("ZUQ_TEST_FLAGS", 14);
  EXPECT_EQ(keep_going_flag, 1);
  EXPECT_EQ(silent_flag, 1);

  // A definition, not a goal; a plain word is ignored.
  define_variable_in_set("ZUQ_TEST_FLAGS", 14, "ZUQ_MF_VAR=1 all", o_env, 1, &global_variable_set,
                         NILF);
  decode_env_switches("ZUQ_TEST_FLAGS", 14);
  struct variable *v = lookup_variable("ZUQ_MF_VAR", 10);
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v->value, "1");
  // A definition that arrives through MAKEFLAGS ranks as a command-line one, whatever the origin
  // of the variable that carried it.
  EXPECT_EQ(v->origin, o_command);
  EXPECT_EQ(goals, nullptr);
  EXPECT_EQ(lookup_file("all"), nullptr);
}

TEST_F(OptionsTest, CommandVariablesKeepTheirFirstPlace) {
  // ZUQ_B is added in front of ZUQ_A. The third word redefines ZUQ_A in place without a new link,
  // so the order stays B, A and the entry shows the value 3. Its ":=" also makes the variable
  // non-recursive.
  decode({"ZUQ_A=1", "ZUQ_B=2", "ZUQ_A:=3"});
  ASSERT_NE(command_variables, nullptr);
  EXPECT_STREQ(command_variables->variable->name, "ZUQ_B");
  ASSERT_NE(command_variables->next, nullptr);
  EXPECT_STREQ(command_variables->next->variable->name, "ZUQ_A");
  EXPECT_STREQ(command_variables->next->variable->value, "3");
  EXPECT_EQ(command_variables->next->variable->recursive, 0u);
  EXPECT_EQ(command_variables->next->next, nullptr);
}

TEST_F(OptionsTest, GoalsInOrderWithMakecmdgoals) {
  // A switch between goals is still decoded as a switch, and "--" itself does not become a goal.
  decode({"./zuq_foo", "-k", ".//./zuq_bar", "--", "zuq_-baz"});
  ASSERT_NE(goals, nullptr);
  const char *names[] = {"zuq_foo", "zuq_bar", "zuq_-baz"};
  const struct dep *d = goals;
  for (const char *name : names) {
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->file->name, name);
    EXPECT_EQ(d->file->cmd_target, 1u);
    d = d->next;
  }
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(lastgoal->file, lookup_file("zuq_-baz"));
  struct variable *v = lookup_variable("MAKECMDGOALS", 12);
  ASSERT_NE(v, nullptr);
  // The goals are listed under their normalised names, without the leading "./".
  EXPECT_STREQ(v->value, "zuq_foo zuq_bar zuq_-baz");
  EXPECT_EQ(v->origin, o_default);
  EXPECT_EQ(keep_going_flag, 1);
}

TEST_F(OptionsTest, DefineMakeflagsDefinesBothVariables) {
  decode({"-k", "-s"});
  // The returned text is the unexpanded value. MAKEFLAGS is defined as recursive so that the
  // variable references and doubled dollars it may hold are resolved on use, and it is exported to
  // reach sub-makes.
  EXPECT_STREQ(define_makeflags(0, 0), "sk");
  struct variable *mf = lookup_variable("MAKEFLAGS", 9);
  struct variable *mflags = lookup_variable("MFLAGS", 6);
  ASSERT_NE(mf, nullptr);
  ASSERT_NE(mflags, nullptr);
  EXPECT_EQ(mf->origin, o_file);
  EXPECT_EQ(mf->recursive, 1u);
  EXPECT_EQ(mf->export_, v_export);
  EXPECT_STREQ(mflags->value, "-sk");
  EXPECT_EQ(mflags->origin, o_env);
}

TEST_F(OptionsTest, BadCommandLineEndsWithUsage) {
  // The same -j0 that is merely reported from MAKEFLAGS is fatal on the command line: the message
  // is followed by the usage text and exit status 2.
  EXPECT_EXIT(decode({"-j0"}), testing::ExitedWithCode(2),
              "^make: the `-j' option requires a positive integral argument\n"
              "Usage: make \\[options\\] \\[target\\] \\.\\.\\.\n");
  EXPECT_EXIT(decode({"--no-such-switch"}), testing::ExitedWithCode(2), "Usage: make");
}

}  // namespace
