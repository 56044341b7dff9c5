// Tests of conditional_line: the nesting states, else-if chains, argument forms and
// the answers for syntax errors and words that are no conditional.
#include "reader/conditional.h"

#include <gtest/gtest.h>

#include <string>

#include "variables/var_test_util.h"

namespace {

// Each test runs on a conditional record of its own, so levels left open by one test cannot change
// the answers of the next.
class Conditionals : public VariablesTest {
 protected:
  void SetUp() override {
    VariablesTest::SetUp();
    saved_ = install_conditionals(&mine_);
  }
  // Undoes SetUp in reverse: `mine_` must still be the current record here, because
  // restore_conditionals frees the arrays of whichever record is current.
  void TearDown() override {
    restore_conditionals(saved_);
    VariablesTest::TearDown();
  }

  // Feeds one directive line; returns conditional_line's answer.
  int line(const char *text) {
    // conditional_line takes a writable `char *`, so it gets a copy and the literal stays
    // untouched.
    std::string buf = text;
    // The length passed is that of the first word alone: 4 for "ifeq (a,a)", and the whole text
    // for a bare "endif".
    size_t len = buf.find_first_of(" \t");
    if (len == std::string::npos) len = buf.size();
    return conditional_line(buf.data(), static_cast<int>(len), &pos_);
  }

  struct conditionals mine_;
  struct conditionals *saved_;
  struct floc pos_ = {"t.mk", 3};
};

TEST_F(Conditionals, NotAConditional) {
  EXPECT_EQ(line("ifeqx (a,a)"), -2);
  EXPECT_EQ(line("include x"), -2);
  EXPECT_EQ(line("IFEQ (a,a)"), -2);
  EXPECT_EQ(conditional_depth(), 0u);
}

// Blanks around the comma are dropped, but those just inside the parentheses count: "( a,a)"
// compares " a" with "a" and differs. A comma within nested parentheses does not split the
// arguments, and a lone `)` after a quoted argument stands for an empty second one.
TEST_F(Conditionals, IfeqArgumentForms) {
  def("A", "a");
  struct {
    const char *text;
    int ignoring;
  } cases[] = {
      {"ifeq (a,a)", 0},           {"ifeq ( a,a)", 1},
      {"ifeq (a , a)", 0},         {"ifeq (a,a )", 1},
      {"ifeq \"a\" 'a'", 0},       {"ifeq 'a' \"a\"", 0},
      {"ifeq \"a\" )", 1},         {"ifeq \"\" )", 0},
      {"ifeq ($(A),a)", 0},        {"ifneq ($(A),a)", 1},
      {"ifeq (f(x,y),f(x,y))", 0}, {"ifeq ((,),(,))", 0},
      {"ifeq (a,(b)c)", 1},        {"ifeq (,)", 0},
      {"ifeq ($(A) , $(A))", 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(line(c.text), c.ignoring) << c.text;
    EXPECT_EQ(conditional_depth(), 1u) << c.text;
    // Closes the level so that the next case again finds a depth of exactly 1.
    EXPECT_EQ(line("endif"), 0);
  }
}

TEST_F(Conditionals, SyntaxErrorsOpenNoLevel) {
  const char *bad[] = {"ifeq a b", "ifeq (a,b",    "ifeq (a b)", "ifeq \"a\" b",
                       "ifeq \"a", "ifeq 'a' \"b", "ifdef A B",  "ifdef"};
  for (const char *b : bad) {
    EXPECT_EQ(line(b), -1) << b;
    EXPECT_EQ(conditional_depth(), 0u) << b;
  }
}

// REF counts as defined because its stored text "$(EMPTY)" is not empty, though it would expand to
// nothing. The name itself is expanded: "$(NAME)" tests REF.
TEST_F(Conditionals, IfdefLooksAtTheStoredValue) {
  def("EMPTY", "");
  def("REF", "$(EMPTY)");
  def("NAME", "REF");
  EXPECT_EQ(line("ifdef EMPTY"), 1);
  EXPECT_EQ(line("endif"), 0);
  EXPECT_EQ(line("ifdef REF"), 0);
  EXPECT_EQ(line("endif"), 0);
  EXPECT_EQ(line("ifdef $(NAME)"), 0);
  EXPECT_EQ(line("endif"), 0);
  EXPECT_EQ(line("ifndef NOSUCH"), 0);
  EXPECT_EQ(line("endif"), 0);
}

TEST_F(Conditionals, ElseChainsTakeOneBranch) {
  EXPECT_EQ(line("ifeq (1,2)"), 1);
  EXPECT_EQ(line("else ifeq (1,1)"), 0);
  EXPECT_EQ(line("else ifeq (1,1)"), 1);  // a branch was taken already
  EXPECT_EQ(line("else"), 1);
  // An else-if stays on the level it continues, so one endif closes the whole chain.
  EXPECT_EQ(conditional_depth(), 1u);
  EXPECT_EQ(line("endif"), 0);
  EXPECT_EQ(conditional_depth(), 0u);
}

TEST_F(Conditionals, IgnoredOuterLevelWins) {
  EXPECT_EQ(line("ifeq (1,2)"), 1);
  // The outer level is ignored, so the arguments must stay unexpanded; expanding `$(error ...)`
  // would end the test program.
  EXPECT_EQ(line("ifeq ($(error never),x)"), 1);  // not expanded
  EXPECT_EQ(line("else"), 1);                     // inner else, outer still ignored
  // Closing the inner level still answers 1, since the outer one has taken no branch yet; its own
  // else then turns reading on.
  EXPECT_EQ(line("endif"), 1);
  EXPECT_EQ(line("else"), 0);
  EXPECT_EQ(line("ifeq (a,a)"), 0);
  EXPECT_EQ(line("endif"), 0);
  EXPECT_EQ(line("endif"), 0);
}

TEST_F(Conditionals, ExtraneousTextWarnings) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(line("ifeq (1,2) junk"), 1);
  EXPECT_EQ(line("else foo"), 0);  // acts as a plain else
  // Unlike a second bare else, which is fatal, this one is accepted because the earlier else
  // carried extra text.
  EXPECT_EQ(line("else"), 1);      // a further else is still accepted
  EXPECT_EQ(line("endif trailing"), 0);
  EXPECT_EQ(line("ifdef X"), 1);
  EXPECT_EQ(line("else ifeq junk"), 0);  // bad else-if: a plain else
  EXPECT_EQ(line("else else"), 1);
  EXPECT_EQ(line("endif"), 0);
  EXPECT_EQ(conditional_depth(), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "t.mk:3: Extraneous text after `ifeq' directive\n"
            "t.mk:3: Extraneous text after `else' directive\n"
            "t.mk:3: Extraneous text after `endif' directive\n"
            "t.mk:3: Extraneous text after `else' directive\n"
            "t.mk:3: Extraneous text after `else' directive\n");
}

TEST_F(Conditionals, StateIsPerInstalledRecord) {
  EXPECT_EQ(line("ifeq (1,2)"), 1);
  // Needs no initializer, since install_conditionals clears it.
  struct conditionals inner;
  struct conditionals *outer = install_conditionals(&inner);
  EXPECT_EQ(conditional_depth(), 0u);
  EXPECT_EQ(line("ifeq (a,a)"), 0);  // the outer ignoring does not reach here
  EXPECT_EQ(line("endif"), 0);
  restore_conditionals(outer);
  EXPECT_EQ(conditional_depth(), 1u);
  EXPECT_EQ(line("endif"), 0);
}

TEST_F(Conditionals, DeepNesting) {
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(line("ifeq (a,a)"), 0);
  // This one false level makes the 10000 true ones above it answer 1, and their endifs too; only
  // its own endif brings back 0, with 10000 levels left.
  EXPECT_EQ(line("ifeq (a,b)"), 1);
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(line("ifeq (a,a)"), 1);
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(line("endif"), 1);
  EXPECT_EQ(line("endif"), 0);
  EXPECT_EQ(conditional_depth(), 10000u);
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(line("endif"), 0);
}

using ConditionalsDeath = Conditionals;

// EXPECT_EXIT runs its statement in a child process, so the fatal exit with status 2 and the
// levels opened there leave this process's record unchanged.
TEST_F(ConditionalsDeath, Errors) {
  EXPECT_EXIT(line("endif"), testing::ExitedWithCode(2), "t.mk:3: \\*\\*\\* extraneous `endif'");
  EXPECT_EXIT(line("else"), testing::ExitedWithCode(2), "t.mk:3: \\*\\*\\* extraneous `else'");
  EXPECT_EXIT(
      {
        line("ifdef X");
        line("else");
        line("else");
      },
      testing::ExitedWithCode(2), "only one `else' per conditional");
}

}  // namespace
