// Tests of turning a recipe line into an argument vector: the direct split with its
// quoting and backslash rules, the cases that need the shell, and the shell forms.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "jobs/commands.h"
#include "jobs/exec.h"
#include "jobs/job.h"
#include "reader/rule_record.h"

namespace {

using Words = std::vector<std::string>;

// Splits `line` (a private copy) and returns the words; `rest` gets the offset of the
// newline where the command ended, or -1.
Words split(const char *line, const char *shell = nullptr, const char *flags = nullptr,
            const char *ifs = nullptr, bool want_rest = false, long *rest = nullptr) {
  // The splitter takes a writable line and, in one-shell mode, edits it in place, so it gets a
  // private copy. The rest pointer also points into this copy, so it is turned into an offset
  // before the copy goes away.
  std::string copy(line);
  char *restp = nullptr;
  char **argv = construct_command_argv_internal(copy.data(), want_rest ? &restp : nullptr, shell,
                                                flags, ifs, 0, nullptr);
  if (rest) *rest = restp ? restp - copy.data() : -1;
  Words words;
  // A null vector means the line holds no command; callers see that as an empty list.
  if (argv == nullptr) return words;
  for (char **a = argv; *a; ++a) words.push_back(*a);
  // Every form of the vector keeps all its words in one buffer that starts at argv[0], so these
  // two frees release everything.
  free(argv[0]);
  free(argv);
  return words;
}

Words sh(const char *cmd) { return {"/bin/sh", "-c", cmd}; }

// An equals sign needs the shell only while no earlier word without one has ended: CFLAGS=-O comes
// first and is an assignment, while -DX=1 follows cc and is plain text. Built-in words are checked
// at the first blank (exit 1) and again at the end of the line (a lone exit).
TEST(ConstructCommandArgv, DirectSplitAndShellDecision) {
  struct Case {
    const char *line;
    Words expected;
  } cases[] = {
      {"cc -c foo.c", {"cc", "-c", "foo.c"}},
      {"  cc\t -c   foo.c  ", {"cc", "-c", "foo.c"}},
      {"cc -c *.c", sh("cc -c *.c")},
      {"echo \"a b\" 'c'", {"echo", "a b", "c"}},
      {"echo \"$HOME\"", sh("echo \"$HOME\"")},
      {"echo 'it''s'", {"echo", "its"}},
      {"CFLAGS=-O cc foo.c", sh("CFLAGS=-O cc foo.c")},
      {"cc -DX=1 foo.c", {"cc", "-DX=1", "foo.c"}},
      {"cd dir", sh("cd dir")},
      {"exit 1", sh("exit 1")},
      {"exit", sh("exit")},
      {":", sh(":")},
      {"echo ''", {"echo", ""}},
      {"echo '' x", {"echo", "", "x"}},
      {"echo \"abc", sh("echo \"abc")},
      {"echo a;b", sh("echo a;b")},
      {"echo ~", sh("echo ~")},
      {"echo a=b", {"echo", "a=b"}},
      {"printf '%s$x'", {"printf", "%s$x"}},
      {"echo \"a\\b\"", sh("echo \"a\\b\"")},
      {"echo \"a`b\"", sh("echo \"a`b\"")},
  };
  for (const Case &c : cases) EXPECT_EQ(split(c.line), c.expected) << c.line;
}

// A backslash-newline before any text of a word also swallows the indentation after it; otherwise
// the three blanks before b would each add an empty word.
TEST(ConstructCommandArgv, BackslashRules) {
  struct Case {
    const char *line;
    Words expected;
  } cases[] = {
      {"echo a\\ b", {"echo", "a b"}},
      {"echo \\$x", {"echo", "$x"}},
      {"echo a\\", {"echo", "a"}},
      {"echo a\\\nb", {"echo", "ab"}},
      {"echo a \\\n   b", {"echo", "a", "b"}},
      {"echo \"a\\\nb\"", {"echo", "ab"}},
      {"echo 'a\\\nb'", {"echo", "a\\\nb"}},
      {"echo a\nb", {"echo", "a\nb"}},
  };
  for (const Case &c : cases) EXPECT_EQ(split(c.line), c.expected) << c.line;
}

TEST(ConstructCommandArgv, EmptyLinesGiveNoCommand) {
  EXPECT_TRUE(split("").empty());
  EXPECT_TRUE(split(" \t ").empty());
  // This one passes the blank check and reaches the direct split, which drops the pair and ends
  // with no word.
  EXPECT_TRUE(split("\\\n").empty());
}

TEST(ConstructCommandArgv, RestPointerStopsAtNewline) {
  long rest;
  EXPECT_EQ(split("echo a\necho b", nullptr, nullptr, nullptr, true, &rest), Words({"echo", "a"}));
  EXPECT_EQ(rest, 6);
  // The direct split gives up at the star, offset 5, before it sees the newline; the escaping pass
  // then finds it at offset 6 and hands the shell only the first command.
  EXPECT_EQ(split("echo *\necho b", nullptr, nullptr, nullptr, true, &rest), sh("echo *"));
  EXPECT_EQ(rest, 6);
  EXPECT_EQ(split("echo a", nullptr, nullptr, nullptr, true, &rest), Words({"echo", "a"}));
  EXPECT_EQ(rest, -1);
  // A quoted newline ends the command too, and the open quote then needs the shell.
  EXPECT_EQ(split("echo 'a\nb'", nullptr, nullptr, nullptr, true, &rest), sh("echo 'a"));
  EXPECT_EQ(rest, 7);
}

TEST(ConstructCommandArgv, ShellAndFlagsChooseTheShellForm) {
  EXPECT_EQ(split("echo hi", "/bin/bash", "-c"), Words({"/bin/bash", "-c", "echo hi"}));
  EXPECT_EQ(split("echo a\\\nb", "/bin/bash", "-c"), Words({"/bin/bash", "-c", "echo a\\\nb"}));
  EXPECT_EQ(split("echo 'a b' | cat \"x\"", "/bin/bash", "-c"),
            Words({"/bin/bash", "-c", "echo 'a b' | cat \"x\""}));
  // The shell is compared as a string with the default one, so even a bare sh rules out the direct
  // split.
  EXPECT_EQ(split("echo hi", "sh", "-c"), Words({"sh", "-c", "echo hi"}));
  EXPECT_EQ(split("echo hi", "/bin/sh", "-ec"), Words({"echo", "hi"}));
  EXPECT_EQ(split("echo hi", "/bin/sh", "-e -c"), Words({"/bin/sh", "-e", "-c", "echo hi"}));
  EXPECT_EQ(split("echo hi", "/bin/sh", "-c", " \t\n"), Words({"echo", "hi"}));
  EXPECT_EQ(split("echo hi", "/bin/sh", "-c", ":"), sh("echo hi"));
}

TEST(ConstructCommandArgv, UnsplittableShellValuesAreTakenLiterally) {
  EXPECT_EQ(split("echo hi", "/bin/sh$x", "-c"), Words({"/bin/sh$x", "-c", "echo hi"}));
  // The quote in the shell name and the two in the flags leave one open, so the escaped line
  // cannot be split. The fallback cuts the flags at blanks only and keeps their quotes.
  EXPECT_EQ(split("echo *", "/bin/b'sh", "-c 'x'"), Words({"/bin/b'sh", "-c", "'x'", "echo *"}));
}

TEST(ConstructCommandArgv, OneShellStripsPrefixesForBourneShells) {
  // This global outlives the test, and other cases, such as the plain newline in BackslashRules,
  // rely on it being 0.
  one_shell = 1;
  EXPECT_EQ(split("echo a\n  @-echo b\n+echo c", "/bin/sh", "-c"), sh("echo a\necho b\necho c"));
  // An escaped newline continues the logical line: its next line keeps its text.
  EXPECT_EQ(split("echo a \\\n@b | cat", "/bin/sh", "-c"), sh("echo a \\\n@b | cat"));
  EXPECT_EQ(split("echo a\n@echo b", "/bin/csh", "-c"),
            Words({"/bin/csh", "-c", "echo a\n@echo b"}));
  one_shell = 0;
}

TEST(IsBourneCompatibleShell, LastComponentDecides) {
  EXPECT_TRUE(is_bourne_compatible_shell("/bin/sh"));
  EXPECT_TRUE(is_bourne_compatible_shell("/usr/local/bin/bash"));
  EXPECT_TRUE(is_bourne_compatible_shell("dash"));
  EXPECT_TRUE(is_bourne_compatible_shell("C:\\bin\\zsh"));
  EXPECT_FALSE(is_bourne_compatible_shell("/bin/csh"));
  EXPECT_FALSE(is_bourne_compatible_shell("/bin/sh5"));
  // The trailing slash leaves an empty last component, which matches no shell name.
  EXPECT_FALSE(is_bourne_compatible_shell("/bin/bash/"));
}

}  // namespace
