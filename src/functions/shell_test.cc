// Tests of the shell function: newline folding, and commands run through the
// job machinery with their output captured.
#include "functions/shell.h"

#include <gtest/gtest.h>

#include <string>

#include "core/test_support.h"
#include "functions/function.h"
#include "functions/function_test_util.h"

namespace {

using functest::expand;
using namespace testsupport;

// A CR goes only when a newline follows it, so "a\rb" stays as it is. Only newlines are trimmed at
// the end, so the blank in "a \n" survives.
TEST(FoldNewlines, Cases) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"a\nb\n", "a b"},  {"x\n\n\n", "x"}, {"a \n", "a "}, {"a\r\nb\r\n", "a b"},
      {"a\n\nb", "a  b"}, {"a\rb", "a\rb"}, {"\n\n", ""},   {"", ""},
  };
  for (const Case &c : cases) {
    std::string buf = c.in + "?";  // room for the terminator
    unsigned int len = c.in.size();
    char *r = fold_newlines(&buf[0], &len);
    EXPECT_EQ(std::string(r, len), c.out) << "folding [" << c.in << "]";
    EXPECT_EQ(r[len], '\0');
  }
}

class ShellFunction : public testing::Test {
 protected:
  void SetUp() override {
    functest::init_tables();
    functest::define("SHELL", "/bin/sh", false, o_default);
    functest::define(".SHELLFLAGS", "-c", false, o_default);
  }
};

// The doubled backslashes leave \n for the shell's printf to turn into a newline. A failing status
// such as 1 or 3 does not discard the output; only 127 is treated differently.
TEST_F(ShellFunction, OutputIsFolded) {
  struct Case {
    const char *text;
    const char *expected;
  } cases[] = {
      {"$(shell echo a; echo b)", "a b"},
      {"$(shell printf 'x\\n\\n\\n')", "x"},
      {"$(shell printf 'a \\n')", "a "},
      {"$(shell printf 'a\\r\\nb\\r\\n')", "a b"},
      {"[$(shell exit 3)]", "[]"},
      {"$(shell echo out; exit 1)", "out"},
      {"[$(shell    )]", "[]"},
      {"$(shell echo $(shell echo inner) outer)", "inner outer"},
  };
  for (const auto &c : cases) EXPECT_EQ(expand(c.text), c.expected) << c.text;
  // Each finished run must put this back to 0, the value that means no child is running.
  EXPECT_EQ(shell_function_pid, 0);
}

// The wording of the complaint depends on the shell, so only the command's name is looked for.
TEST_F(ShellFunction, CommandNotFoundShowsItsErrorInstead) {
  CaptureStderr();
  std::string out = expand("[$(shell zuq-no-such-command-xyz)]");
  std::string err = GetCapturedStderr();
  EXPECT_EQ(out, "[]");
  EXPECT_NE(err.find("zuq-no-such-command-xyz"), std::string::npos) << err;
}

TEST_F(ShellFunction, LargeOutput) {
  std::string out = expand("$(shell seq 1 100000)");
  // The numbers 1 to 100000 have 488895 digits; with 100000 newlines that makes 588895 bytes, less
  // the last newline, which is dropped. The read buffer starts at 200 bytes, so it must grow many
  // times.
  EXPECT_EQ(out.size(), 588894u);
  EXPECT_EQ(out.substr(0, 6), "1 2 3 ");
  EXPECT_EQ(out.substr(out.size() - 7), " 100000");
}

}  // namespace
