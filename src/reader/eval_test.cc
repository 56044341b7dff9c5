// Tests of the statement parser's scanners: the modifier scan before assignments and
// the word scanner of rule lines.
#include "reader/eval.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each row scans one line on its own and checks three results: whether an assignment follows,
// which modifiers were seen, and the text at the returned pointer. A modifier word counts as a
// plain variable name when an operator comes right after it, so "export = 1" expects no flags and
// the whole line back.
TEST(ParseVarAssignment, ModifiersAndResults) {
  struct {
    const char *line;
    bool assign;
    const char *flags;  // e: export, o: override, p: private, d: define, u: undefine
    const char *rest;   // the text returned
  } cases[] = {
      {"A = 1", true, "", "A = 1"},
      {"  A := 1", true, "", "A := 1"},
      {"export A = 1", true, "e", "A = 1"},
      {"export override private A += 1", true, "eop", "A += 1"},
      {"override export override B ?= 2", true, "eo", "B ?= 2"},
      {"define X", true, "d", "X"},
      {"override define X :=", true, "od", "X :="},
      {"undefine  Y", true, "u", "Y"},
      {"export define", true, "ed", ""},
      {"export = 1", true, "", "export = 1"},  // a variable named export
      {"override := x", true, "", "override := x"},
      {"export A", false, "e", "export A"},
      {"export", false, "e", "export"},
      {"a b = c", false, "", "a b = c"},
      {"a export B = 1", false, "", "a export B = 1"},    // a modifier comes first
      {"private_x y = 1", false, "", "private_x y = 1"},  // begins as one, is none
      {"overrides B = 1", false, "", "overrides B = 1"},
      {"foo: bar", false, "", "foo: bar"},
      {"x::=y", false, "", "x::=y"},
      {"", false, "", ""},
      {"   ", false, "", ""},
  };
  for (const auto &c : cases) {
    std::string buf = c.line;
    // Passed in uninitialised, so the scan has to write all six bits itself, even for an empty or
    // blank line; they are all read below.
    struct vmodifiers vmod;
    char *r = parse_var_assignment(buf.data(), &vmod);
    EXPECT_EQ(static_cast<bool>(vmod.assign_v), c.assign) << c.line;
    // The letters are added in the fixed order e, o, p, d, u, whatever the order in the line, and
    // a repeated modifier adds one letter: "override export override B ?= 2" gives "eo". New rows
    // must spell their flags in this order.
    std::string flags;
    if (vmod.export_v) flags += 'e';
    if (vmod.override_v) flags += 'o';
    if (vmod.private_v) flags += 'p';
    if (vmod.define_v) flags += 'd';
    if (vmod.undefine_v) flags += 'u';
    EXPECT_EQ(flags, c.flags) << c.line;
    EXPECT_STREQ(r, c.rest) << c.line;
  }
}

// Only the first word of each text is checked. A + ends a word only when = follows, so "a+b=c"
// yields "a+b" but "a+=c" yields "a". Backslashes stay in the word.
TEST(GetNextMword, WordTypes) {
  struct {
    const char *text;
    // Null means no extra delimiters. A listed character ends the word before it, and at the start
    // of the text is a w_static word itself.
    const char *delim;
    make_word_type type;
    const char *word;
  } cases[] = {
      {"", nullptr, w_eol, ""},
      {"   ", nullptr, w_eol, ""},
      {" ;x", nullptr, w_semicolon, ";"},
      {"=x", nullptr, w_varassign, "="},
      {":=x", nullptr, w_varassign, ":="},
      {"+=x", nullptr, w_varassign, "+="},
      {"?= x", nullptr, w_varassign, "?="},
      {"::x", nullptr, w_dcolon, "::"},
      {": x", nullptr, w_colon, ":"},
      {"foo: x", nullptr, w_static, "foo"},
      {"a+b=c", nullptr, w_static, "a+b"},
      {"a+=c", nullptr, w_static, "a"},
      {"?x", nullptr, w_static, "?x"},
      {"a;b c", nullptr, w_static, "a;b"},
      {"$$x y", nullptr, w_static, "$$x"},
      {"$(a b:c=d)e f", nullptr, w_variable, "$(a b:c=d)e"},
      {"${a{b}c} d", nullptr, w_variable, "${a{b}c}"},
      {"$(a ${b) c", nullptr, w_variable, "$(a ${b)"},  // only ( is counted inside $(
      {"x$@:", nullptr, w_variable, "x$@"},
      {"a\\:b:c", nullptr, w_static, "a\\:b"},
      {"a\\=b=", nullptr, w_static, "a\\=b"},
      {"a\\\\:b", nullptr, w_static, "a\\\\"},
      {"a\\xb c", nullptr, w_static, "a\\xb"},
      {"a|b", "|", w_static, "a"},
      {"|b", "|", w_static, "|"},
      {"ab$", nullptr, w_static, "ab$"},
  };
  for (const auto &c : cases) {
    std::string buf = c.text;
    // A std::string must not be built from null, so null becomes "" here and the call below passes
    // null again.
    std::string delim = c.delim ? c.delim : "";
    char *start;
    unsigned int len;
    make_word_type t = get_next_mword(buf.data(), c.delim ? delim.data() : nullptr, &start, &len);
    EXPECT_EQ(t, c.type) << c.text;
    // The word is not terminated in the buffer, so its length bounds it. End-of-line rows need
    // start set and len zero too.
    EXPECT_EQ(std::string(start, len), c.word) << c.text;
  }
}

}  // namespace
