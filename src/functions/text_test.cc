// Tests of the text functions, expanded as makefiles write them, and of the
// substitution engines that other modules call directly.
#include "functions/text.h"

#include <gtest/gtest.h>

#include <string>

#include "functions/function.h"
#include "functions/function_test_util.h"

namespace {

using functest::Case;
using functest::expand;
using functest::expand_in_child;
using functest::expect_all;

// Each test gets a fresh fixture, so the function tables are set up and both variables defined
// again before its body runs. Tests that need further variables, such as blank, define them in
// their own body.
class TextFunctions : public testing::Test {
 protected:
  void SetUp() override {
    functest::init_tables();
    // Holds all six white-space characters. strip and words both find four words in it, but not
    // the same four: strip splits at every white-space character and gives a, b, c and d, while
    // words splits only at blanks and tabs and counts a, b, the lone newline, and the run from c
    // to d.
    functest::define("tabbed", " \t a\t\tb \n c\r\n\v\fd  ");
    // A comma typed straight into a first argument would end that argument. Coming from a
    // variable, it takes part in the call only after the arguments have been split.
    functest::define("comma", ",");
  }
};

// An empty search text makes subst append the replacement once at the end. patsubst works word by
// word: words are rejoined with single spaces, a word that becomes empty leaves no space behind,
// and % may match nothing, so .c becomes .o.
TEST_F(TextFunctions, SubstAndPatsubst) {
  const Case cases[] = {
      {"$(subst ee,EE,feet on the street)", "fEEt on the strEEt"},
      {"$(subst ,x,abc)", "abcx"},
      {"$(subst a,,banana)", "bnn"},
      {"$(subst $(comma),;,a,b,c)", "a;b;c"},
      {"$(patsubst %.c,%.o,a.c b.h)", "a.o b.h"},
      {"$(patsubst %.c,,a.c b.c x)", "x"},
      {"$(patsubst %.c,,x a.c b.c)", "x"},
      {"$(patsubst a,b,a ab a)", "b ab b"},
      {"$(patsubst %,x%y,)", ""},
      {"$(patsubst %.c,%.o,.c)", ".o"},
      {"$(patsubst %.c,%.o,  a.c\t\tb.c  )", "a.o b.o"},
      {"$(patsubst src/%.c,obj/%.o,src/a.c lib/b.c src/.c)", "obj/a.o lib/b.c obj/.o"},
      {"$(patsubst %,pre-%,a b)", "pre-a pre-b"},
      {"$(patsubst %.c,no-percent,a.c b.c)", "no-percent no-percent"},
      // A quoted percent is literal; the second one is the pattern's.
      {"$(patsubst \\%a%,x%,%ab ab)", "xb ab"},
      {"$(patsubst a%,\\%%,ab)", "%b"},
  };
  expect_all(cases, sizeof cases / sizeof cases[0]);
}

// wordlist copies the chosen stretch as it stands, so the three spaces in "b   c" survive, whereas
// strip reduces each run to one. A word number too large for 64 bits acts as past the end and
// gives nothing.
TEST_F(TextFunctions, WordSelection) {
  const Case cases[] = {
      {"$(strip $(tabbed))", "a b c d"},
      {"$(strip )", ""},
      {"$(findstring ear,the year)", "ear"},
      {"$(findstring x,abc)", ""},
      {"$(word 2,a b c)", "b"},
      {"$(word 4,a b c)", ""},
      {"$(word 1,a,b c)", "a,b"},  // word takes two arguments: the rest is the text
      {"$(word 01,x)", "x"},
      {"$(word 99999999999999999999,x)", ""},
      {"$(wordlist 2,3,a  b   c d)", "b   c"},
      {"$(wordlist 3,2,a b c)", ""},
      {"$(wordlist 2,9,a b c)", "b c"},
      {"$(wordlist 4,9,a b c)", ""},
      {"$(wordlist 1,1,  a b)", "a"},
      {"$(words a b  c)", "3"},
      {"$(words )", "0"},
      {"$(words $(tabbed))", "4"},  // only blanks and tabs separate words: the \n is one
      {"$(firstword   a b)", "a"},
      {"$(firstword )", ""},
      {"$(lastword a b\t )", "b"},
      {"$(lastword )", ""},
      {"$(join a b c,1 2)", "a1 b2 c"},
      {"$(join a,1 2 3)", "a1 2 3"},
      {"$(join ,)", ""},
  };
  expect_all(cases, sizeof cases / sizeof cases[0]);
}

// filter keeps the order and the duplicates of the text, whatever the order of the patterns; sort
// drops duplicates.
TEST_F(TextFunctions, FilterAndSort) {
  const Case cases[] = {
      {"$(filter %.c %.h,a.c b.o c.h)", "a.c c.h"},
      {"$(filter-out a,a b a)", "b"},
      {"$(filter a,a b a)", "a a"},
      {"$(filter ,a b)", ""},
      {"$(filter-out ,a b)", "a b"},
      {"$(filter a b,)", ""},
      // Many literals and words: the hashed path, where duplicates all match.
      {"$(filter a b c d e,x a y b a c a)", "a b a c a"},
      {"$(filter-out a b c d e,x a y b a c a)", "x y"},
      {"$(filter a b %.o,a.o a b x.o x)", "a.o a b x.o"},
      // A quoted percent makes a literal pattern.
      {"$(filter a\\%b,a%b ab a\\%b)", "a%b"},
      {"$(filter a\\%b %.x,a%b ab 1.x)", "a%b 1.x"},
      {"$(sort b a b c a)", "a b c"},
      {"$(sort )", ""},
      {"$(sort  z\ty  )", "y z"},
      {"$(sort ab a abc a)", "a ab abc"},
      // First bytes compare as signed: bytes above 127 sort first.
      {"$(sort b \xc3\xa9 a)", "\xc3\xa9 a b"},
  };
  expect_all(cases, sizeof cases / sizeof cases[0]);
}

TEST_F(TextFunctions, FilterHashingMatchesLinearScan) {
  // The same question asked with few literal patterns (scan) and many (hash).
  std::string words, patterns;
  // The numbers wrap at 50, so each name from w0 to w49 occurs six times.
  for (int i = 0; i < 300; ++i) words += "w" + std::to_string(i % 50) + " ";
  // Gives eight literal patterns: w0, w7, w14 and so on up to w49.
  for (int i = 0; i < 50; i += 7) patterns += "w" + std::to_string(i) + " ";
  std::string hashed = expand(("$(filter " + patterns + "," + words + ")").c_str());
  // The expected list is built here without calling filter: eight names in six rounds, 48 words in
  // text order.
  std::string scanned;
  for (int i = 0; i < 300; ++i)
    if ((i % 50) % 7 == 0) scanned += "w" + std::to_string(i % 50) + " ";
  // Drops the space after the last word; the string cannot be empty, since i = 0 already adds w0.
  scanned.pop_back();
  EXPECT_EQ(hashed, scanned);
  std::string one = expand(("$(filter w7," + words + ")").c_str());
  EXPECT_EQ(one, "w7 w7 w7 w7 w7 w7");
}

TEST_F(TextFunctions, BadNumericArguments) {
  functest::reading_at pos("Makefile", 7);
  // The case 0,x shows the order of the checks: wordlist tests both arguments for being numeric
  // before it rejects a zero. A minus sign already makes an argument non-numeric.
  const Case cases[] = {
      {"$(word 1x,a)",
       "Makefile:7: *** non-numeric first argument to `word' function: '1x'.  Stop.\n"},
      {"$(word ,a)", "Makefile:7: *** non-numeric first argument to `word' function: ''.  Stop.\n"},
      {"$(word 0,a)",
       "Makefile:7: *** first argument to `word' function must be greater than 0.  Stop.\n"},
      {"$(wordlist 0,2,a)",
       "Makefile:7: *** invalid first argument to `wordlist' function: `0'.  Stop.\n"},
      {"$(wordlist -1,2,a)",
       "Makefile:7: *** non-numeric first argument to `wordlist' function: '-1'.  Stop.\n"},
      {"$(wordlist 0,x,a)",
       "Makefile:7: *** non-numeric second argument to `wordlist' function: 'x'.  Stop.\n"},
  };
  functest::expect_fatal_all(cases, sizeof cases / sizeof cases[0]);
}

// Unlike the empty argument in $(word ,a), which is reported as non-numeric, a lone blank passes
// that check and fails only the later one for being greater than 0.
TEST_F(TextFunctions, WhiteSpaceOnlyNumberCountsAsZero) {
  functest::define("blank", " ");
  // The error is fatal and ends the process that expands the text, hence the child, whose exit
  // status and error output are examined afterwards.
  functest::outcome r = expand_in_child("$(word $(blank),a)");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("first argument to `word' function must be greater than 0"),
            std::string::npos)
      << r.err;
}

// The engines as substitution references and static patterns use them.
TEST_F(TextFunctions, Engines) {
  char *o = variable_buffer_output(initialize_variable_output(), "", 0);
  // Writing the empty string yields the position where output begins. Each later call rewinds o to
  // it, and the text between start and the returned o is that call's result.
  char *start = o;
  // The two numbers after the texts are their lengths, and the last argument limits the
  // replacement to whole words: the a in "ab" stays.
  o = subst_expand(o, "a b ab", "a", "X", 1, 1, 1);
  EXPECT_EQ(std::string(start, o), "X b ab");

  o = start;
  o = subst_expand(o, "%.c", "%", "$*", 1, 2, 0);
  EXPECT_EQ(std::string(start, o), "$*.c");

  const char *pattern = "%.c";
  const char *replace = "%.o";
  o = start;
  // The last two arguments point just past each percent, here at ".c" and ".o". The word y.h does
  // not match and is copied unchanged.
  o = patsubst_expand_pat(o, "x.c y.h", pattern, replace, pattern + 1, replace + 1);
  EXPECT_EQ(std::string(start, o), "x.o y.h");

  struct Match {
    const char *pattern;
    int percent_at;  // -1: let pattern_matches find it
    const char *word;
    int expected;
  } matches[] = {
      {"%.c", 0, "a.c", 1},      {"%.c", 0, ".c", 1},        {"%.c", 0, "a.h", 0},
      {"a%b", 1, "ab", 1},       {"a%b", 1, "a", 0},         {"a%b", -1, "axxb", 1},
      {"abc", -1, "abc", 1},     {"abc", -1, "ab", 0},       {"a\\%b", -1, "a%b", 1},
      {"a\\%b", -1, "a\\%b", 0}, {"lib%.a", 3, "libm.a", 1},
  };
  for (const Match &m : matches) {
    // With a null percent, pattern_matches looks for it itself and honours quoting: a\%b then has
    // no wildcard and equals only the word a%b.
    const char *percent = m.percent_at < 0 ? nullptr : m.pattern + m.percent_at;
    EXPECT_EQ(pattern_matches(m.pattern, percent, m.word), m.expected)
        << m.pattern << " vs " << m.word;
  }
}

}  // namespace
