// Tests of function recognition, argument splitting, argument-count errors and
// the control and variable functions (call, foreach, if, and, or, value,
// origin, flavor, error, warning, info).
#include "functions/function.h"

#include <gtest/gtest.h>

#include <string>

#include "core/test_support.h"
#include "driver/switches.h"
#include "files/file.h"
#include "jobs/commands.h"

#include "functions/function_test_util.h"

namespace {

using functest::Case;
using functest::define;
using functest::expand;
using functest::expand_in_child;
using functest::expect_all;
using namespace testsupport;

// Every test sets these variables again, but the tables behind them are built once per process.
// What a test defines therefore stays visible to later tests in the same run, so a case that needs
// an undefined name must use one that no test sets.
class Functions : public testing::Test {
 protected:
  void SetUp() override {
    functest::init_tables();
    // These variables let a case bring in a comma, a blank or nothing at all through expansion,
    // where the argument splitter does not see it in the source text.
    define("comma", ",");
    define("sp", " ", false);
    define("empty", "", false);
    define("outer", "OUT", false);
  }
};

TEST_F(Functions, LookupNeedsBlankOrEndAfterName) {
  const char *names[] = {
      "abspath",  "addprefix", "addsuffix",  "basename",   "dir",       "notdir", "subst",
      "suffix",   "filter",    "filter-out", "findstring", "firstword", "flavor", "join",
      "lastword", "patsubst",  "realpath",   "shell",      "sort",      "strip",  "wildcard",
      "word",     "wordlist",  "words",      "origin",     "foreach",   "call",   "info",
      "error",    "warning",   "if",         "or",         "and",       "value",  "eval"};
  for (const char *name : names) {
    const function_table_entry *e = lookup_function((std::string(name) + " x").c_str());
    ASSERT_NE(e, nullptr) << name;
    EXPECT_STREQ(e->name, name);
  }
  // A bare name at the end of the text counts as a call, but the same name before a bracket or
  // comma does not. That is how a reference such as $(info) stays a variable reference.
  EXPECT_NE(lookup_function("info"), nullptr);
  EXPECT_NE(lookup_function("words\tx"), nullptr);
  EXPECT_EQ(lookup_function("info)"), nullptr);
  EXPECT_EQ(lookup_function("info,x"), nullptr);
  EXPECT_EQ(lookup_function("filterx y"), nullptr);
  EXPECT_EQ(lookup_function("Info x"), nullptr);
  EXPECT_EQ(lookup_function("nosuch x"), nullptr);
  EXPECT_EQ(lookup_function(" info x"), nullptr);
}

// Output tells the two readings apart, since both expand to nothing. The first is a reference to
// an unset variable and prints nothing; the second calls info with an empty argument, which prints
// just a newline.
TEST_F(Functions, InfoWithoutBlankIsAVariable) {
  CaptureStdout();
  EXPECT_EQ(expand("[$(info)]"), "[]");
  EXPECT_EQ(GetCapturedStdout(), "");
  CaptureStdout();
  EXPECT_EQ(expand("[$(info )]"), "[]");
  EXPECT_EQ(GetCapturedStdout(), "\n");
}

// In the first case the two literal commas split the call into $(comma), x and a$(comma)b. Only
// then are the pieces expanded, so subst looks for a comma in "a,b" and gives "axb". In the word
// case the limit of two arguments leaves "a,b c" whole, and its first word is "a,b".
TEST_F(Functions, ArgumentSplitting) {
  const Case cases[] = {
      // Commas from expansions do not split; the split comes first.
      {"$(subst $(comma),x,a$(comma)b)", "axb"},
      // Nested parentheses of the call's own kind protect commas.
      {"$(join (a,b),c)", "(a,b)c"},
      {"$(subst (a),x,(a)b)", "xb"},
      // Other brackets do not: braces inside $(...), parentheses inside ${...}.
      {"$(join {a,b})", "{ab}"},
      {"${join (a,b)}", "(ab)"},
      {"${join {a,b},c}", "{a,b}c"},
      // The last argument takes the rest, commas and all.
      {"$(word 1,a,b c)", "a,b"},
      {"$(if x,a,b,c)", "a"},
      {"$(if ,a,b,c)", "b,c"},
      // Blanks after the name are skipped, those of later arguments kept.
      {"[$(subst  \t a,b, a )]", "[ b ]"},
      {"$(subst a,b,$(subst x,a,xyz))", "byz"},
      {"${subst a,b,aa}", "bb"},
  };
  expect_all(cases, sizeof cases / sizeof cases[0]);
}

// The count in each message is the number of arguments found, and going through call does not skip
// that check. In the foreach case the only closing bracket belongs to the inner $(x), so the outer
// call is the one reported as unterminated.
TEST_F(Functions, MalformedCalls) {
  functest::reading_at pos("Makefile", 3);
  const Case cases[] = {
      {"$(subst a,b)",
       "Makefile:3: *** insufficient number of arguments (2) to function `subst'.  Stop.\n"},
      {"$(wordlist 1,2)",
       "Makefile:3: *** insufficient number of arguments (2) to function `wordlist'.  Stop.\n"},
      {"$(if x)",
       "Makefile:3: *** insufficient number of arguments (1) to function `if'.  Stop.\n"},
      {"$(call subst,a)",
       "Makefile:3: *** insufficient number of arguments (1) to function `subst'.  Stop.\n"},
      {"$(subst a,b,c",
       "Makefile:3: *** unterminated call to function `subst': missing `)'.  Stop.\n"},
      {"${subst a,b,c)",
       "Makefile:3: *** unterminated call to function `subst': missing `}'.  Stop.\n"},
      {"$(foreach x,a,$(x)",
       "Makefile:3: *** unterminated call to function `foreach': missing `)'.  Stop.\n"},
  };
  functest::expect_fatal_all(cases, sizeof cases / sizeof cases[0]);
}

// The condition is stripped as written and expanded afterwards. Literal white space therefore
// counts as false, while $(sp) expands to a blank, which is not empty and so counts as true.
TEST_F(Functions, Conditionals) {
  const Case cases[] = {
      {"$(if ,yes,no)", "no"},       {"$(if $(empty),yes)", ""},
      {"$(if \n\t ,yes,no)", "no"},   // only white space: false
      {"$(if $(sp),yes,no)", "yes"},  // the expansion is not stripped
      {"$(if  x ,yes,no)", "yes"},   {"$(if x,$(outer))", "OUT"},
      {"$(and a,,b)", ""},           {"$(and a,b)", "b"},
      {"$(and a,$(empty),b)", ""},   {"$(and  a , b )", "b"},
      {"$(or ,,c,d)", "c"},          {"$(or $(empty), ,$(outer))", "OUT"},
      {"$(or ,$(empty))", ""},
  };
  expect_all(cases, sizeof cases / sizeof cases[0]);
}

// Each info sits in an argument that must be skipped, so expanding one by mistake would show up as
// text on standard output.
TEST_F(Functions, ConditionalsExpandOnlyTheBranchTaken) {
  CaptureStdout();
  expand("$(if x,a,$(info else-branch))$(if ,$(info then-branch),b)");
  expand("$(or a,$(info or-rest))$(and ,$(info and-rest))");
  EXPECT_EQ(GetCapturedStdout(), "");
}

// The global x shows that the loop variable lives in a scope of its own: after two nested loops
// over x, the trailing $(x) gives "outer-x" again. An empty body still yields one separator
// between two words, hence the single blank in the last case.
TEST_F(Functions, Foreach) {
  define("list", "a b c");
  define("x", "outer-x", false);
  const Case cases[] = {
      {"$(foreach x,a b c,[$(x)])", "[a] [b] [c]"},
      {"$(foreach x,,[$(x)])", ""},
      {"$(foreach x,$(list),$(x).o)", "a.o b.o c.o"},
      {"$(foreach x,a\t b ,<$(x)>)", "<a> <b>"},
      {"$(foreach x,1 2,$(foreach y,a b,$(x)$(y)))", "1a 1b 2a 2b"},
      {"$(foreach x,1 2,$(foreach x,a,$(x)))$(x)", "a aouter-x"},
      {"$(foreach x,a b,$(origin x))", "automatic automatic"},
      {"$(foreach x,a b,)", " "},
  };
  expect_all(cases, sizeof cases / sizeof cases[0]);
}

// In the outerf case inner receives only "b". Its $(2) and $(3) must come out empty instead of
// showing the b and c passed to outerf, so a call hides all the arguments of the call around it.
TEST_F(Functions, CallAndArguments) {
  define("pair", "$(1)-$(2)");
  define("self", "<$(0)>");
  define("inner", "[$(1)|$(2)|$(3)]");
  define("outerf", "$(call inner,$(2))");
  // Each level puts the reversed rest before the first word and stops once $(1) is empty. The
  // innermost call returns nothing but its caller still writes the blank, so the result starts
  // with one and the case wraps it in strip.
  define("reverse",
         "$(if $(1),$(call reverse,$(wordlist 2,$(words $(1)),$(1))) $(firstword $(1)))");
  define("simplef", "fixed", false);
  define("map", "$(foreach w,$(2),$(call $(1),$(w)))");
  define("wrap", "($(1))");
  define("odd$name)", "[$(1)]");  // called by name, never re-read as a reference
  define("rp", ")");
  const Case cases[] = {
      {"$(call pair,a)", "a-"},
      {"$(call pair,a,b)", "a-b"},
      {"$(call pair,a,b,c)", "a-b"},
      {"$(call self)", "<self>"},
      {"$(call  self \t)", "<self>"},
      {"$(call $(sp)self$(sp))", "< self>"},
      {"$(call outerf,a,b,c)", "[b||]"},
      {"$(strip $(call reverse,a b c d))", "d c b a"},
      {"$(call simplef,a)", "fixed"},
      {"$(call map,wrap,x y)", "(x) (y)"},
      {"$(call nosuch,a)", ""},
      {"$(call empty,a)", ""},
      {"$(call ,a)", ""},
      {"$(call subst,a,b,banana)", "bbnbnb"},
      {"$(call pair,a,b)$(1)", "a-b"},  // the arguments' scope is gone afterwards
      {"$(call odd$$name$(rp),z)", "[z]"},
  };
  expect_all(cases, sizeof cases / sizeof cases[0]);
}

// Without arguments, call does not print even a newline. With two, info gets them already split
// and joins them with a comma and a blank, so "a,b" comes out as "a, b".
TEST_F(Functions, CallOfInfo) {
  CaptureStdout();
  EXPECT_EQ(expand("$(call info,hi)$(call info)"), "");
  EXPECT_EQ(GetCapturedStdout(), "hi\n");
  CaptureStdout();
  expand("$(call info,a,b)");
  EXPECT_EQ(GetCapturedStdout(), "a, b\n");
}

// The exact comparison also proves that empty causes no warning, because it is defined, though
// with no value. The flag is global to the process and has to be cleared again, or later tests
// would print warnings too.
TEST_F(Functions, CallWarnsAboutUndefinedFunction) {
  functest::reading_at pos("Makefile", 12);
  warn_undefined_variables_flag = 1;
  CaptureStderr();
  expand("$(call nosuch,a)$(call empty,a)");
  std::string err = GetCapturedStderr();
  warn_undefined_variables_flag = 0;
  EXPECT_EQ(err, "Makefile:12: warning: undefined variable `nosuch'\n");
}

// The argument is handed on unchanged and nothing ends the recursion. The fatal error ends the
// process, so the expansion runs in a child. The figure in the message is not fixed, so only the
// text on either side of it is compared.
TEST_F(Functions, RunawayRecursionIsFatal) {
  define("loop", "$(call loop,$(1))");
  functest::reading_at pos("Makefile", 5);
  functest::outcome r = expand_in_child("$(call loop,a)");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("Makefile:5: *** recursion too deep in call to `loop' (more than ", 0), 0u)
      << r.err;
  // The stack in use is the only limit: there is no count of nested calls.
  EXPECT_NE(r.err.find(" KiB of stack in use).  Stop.\n"), std::string::npos) << r.err;
}

TEST_F(Functions, DeepButFiniteRecursionWorks) {
  // A counter that recurses once per word: 2000 levels.
  define("count", "$(if $(1),$(call count,$(wordlist 2,999999,$(1)))x)");
  // Every level drops the first word and adds one x; 999999 is simply beyond the end of the list,
  // so wordlist returns all the remaining words. The level that gets an empty list ends the
  // recursion, leaving 2000 letters.
  std::string words;
  for (int i = 0; i < 2000; ++i) words += "w ";
  std::string result = expand(("$(call count," + words + ")").c_str());
  EXPECT_EQ(result, std::string(2000, 'x'));
}

TEST_F(Functions, EvalDefinesVariablesAndRules) {
  functest::reading_at pos("Makefile", 20);
  define("nl", "\n", false);
  define("long", std::string(3000, 'L').c_str(), false);
  // The final 1 is the word count of EV2: the two long values are joined without a blank and form
  // a single word of 6000 letters.
  const std::string bracketed = "[" + std::string(3000, 'L') + "]1";
  // In the EV4 case the doubled dollar survives the first expansion as a single one, so EV4 holds
  // the inner eval as text. EV5 is set only when $(EV4) is expanded, which itself yields nothing.
  const Case cases[] = {
      {"a$(eval EV1 := 1)b$(EV1)", "ab1"},
      // The evaluated text uses a buffer of its own: the text around survives.
      {"[$(long)]$(eval EV2 := $(long)$(long))$(words $(EV2))", bracketed.c_str()},
      {"$(eval define EV3$(nl)two$(nl)lines$(nl)endef)$(EV3)", "two\nlines"},
      {"$(eval EV4 = $$(eval EV5 := inner))$(EV4)$(EV5)", "inner"},
      {"$(eval ev-target: ev-dep$(nl)\t@echo hi)", ""},
  };
  expect_all(cases, sizeof cases / sizeof cases[0]);
  // The eval of a rule expands to nothing, so its effect has to be looked up in the file table.
  struct file *f = lookup_file("ev-target");
  ASSERT_NE(f, nullptr);
  ASSERT_NE(f->deps, nullptr);
  // A prerequisite may be held as a link to a file entry or as a bare name, and either form is
  // accepted here.
  EXPECT_STREQ(f->deps->file ? f->deps->file->name : f->deps->name, "ev-dep");
  ASSERT_NE(f->cmds, nullptr);
  EXPECT_STREQ(f->cmds->commands, "@echo hi\n");
}

// Calling origin through call with 1 gives "undefined": a built-in reached this way receives its
// arguments directly, and no variable $(1) is set up for it.
TEST_F(Functions, ValueOriginFlavor) {
  define("rec", "$(outer) x");
  define("cmd", "1", false, o_command);
  define("env", "1", false, o_env);
  define("ovr", "1", false, o_override);
  define("dflt", "1", true, o_default);
  define("envo", "1", true, o_env_override);
  const Case cases[] = {
      {"$(value rec)", "$(outer) x"},    {"$(value outer)", "OUT"},
      {"$(value nosuch)", ""},           {"$(origin nosuch)", "undefined"},
      {"$(origin rec)", "file"},         {"$(origin cmd)", "command line"},
      {"$(origin env)", "environment"},  {"$(origin ovr)", "override"},
      {"$(origin dflt)", "default"},     {"$(origin envo)", "environment override"},
      {"$(call origin,1)", "undefined"}, {"$(flavor nosuch)", "undefined"},
      {"$(flavor rec)", "recursive"},    {"$(flavor outer)", "simple"},
  };
  expect_all(cases, sizeof cases / sizeof cases[0]);
}

// The three differ in more than their stream: warning adds the position, info prints the bare
// text, and error adds the position, the stars and "Stop." before ending with status 2. That last
// step is why error runs in a child.
TEST_F(Functions, ErrorWarningInfo) {
  functest::reading_at pos("Makefile", 9);
  CaptureStderr();
  EXPECT_EQ(expand("a$(warning careful, $(outer))b"), "ab");
  EXPECT_EQ(GetCapturedStderr(), "Makefile:9: careful, OUT\n");

  CaptureStdout();
  expand("$(info hello $(outer))");
  EXPECT_EQ(GetCapturedStdout(), "hello OUT\n");

  functest::outcome r = expand_in_child("$(error bad $(outer), really)");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Makefile:9: *** bad OUT, really.  Stop.\n");
}

// No position is set here, so reading_file has to be null for the "make: " prefix to appear. This
// relies on reading_at restoring the old pointer in the tests that use it.
TEST_F(Functions, ErrorWithoutPosition) {
  functest::outcome r = expand_in_child("$(error no place)");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "make: *** no place.  Stop.\n");
}

}  // namespace
