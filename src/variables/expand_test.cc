// Unit tests for the expansion engine: the reference grammar, substitution
// references, recursion detection, target-specific appending and the buffer.
#include "variables/expand.h"

#include "files/file.h"
#include "jobs/commands.h"
#include "variables/target_vars.h"
#include "variables/var_test_util.h"

namespace {

using ExpandTest = VariablesTest;

// Each row pairs a text with its full expansion. The names with a blank, colon or parenthesis are
// defined so that a row gives a distinct value when exactly that name is looked up.
TEST_F(ExpandTest, ReferenceGrammar) {
  def("foo", "a.c b.c");
  def("x", "foo");
  // Used in $(foo:$(v)): the colon and the = are looked for after the inner reference is expanded,
  // so the result equals that of $(foo:.c=.o).
  def("v", ".c=.o");
  // The trailing blank belongs to the name. $(foo :.c=.o) therefore finds this value, "blank",
  // which has no word ending in .c, and not the list held by foo.
  def("foo ", "blank");
  // $(a:b) has a colon but no =, so it is no substitution reference and the whole text is the
  // name.
  def("a:b", "colon");
  // Reachable through braces: in ${a)b} the closing character is }, so the ) is part of the name.
  def("a)b", "paren");
  def("@", "target");
  def(" ", "space");
  def("empty", "");
  def("r", "[$(x)]");
  // Not recursive, so its text is inserted as it stands: $(s) gives [$(x)], where the recursive r
  // with the same text gives [foo].
  def("s", "[$(x)]", o_file, false);
  const struct {
    const char *in, *out;
  } cases[] = {
      {"plain text", "plain text"},
      {"", ""},
      {"$$", "$"},
      {"a$$b$$$$", "a$b$$"},
      {"end$", "end"},
      {"$(x)", "foo"},
      {"${x}", "foo"},
      {"$@", "target"},
      {"$ z", "spacez"},
      {"$(undefined)", ""},
      {"[$(empty)]", "[]"},
      {"$($(x))", "a.c b.c"},
      {"$(foo:.c=.o)", "a.o b.o"},
      {"$(foo:%.c=x%)", "xa xb"},
      {"$(foo:$(v))", "a.o b.o"},
      {"$(undefined:.c=.o)", ""},
      {"$(foo :.c=.o)", "blank"},
      {"$(a:b)", "colon"},
      {"${a)b}", "paren"},
      {"$(r)", "[foo]"},
      {"$(s)", "[$(x)]"},
      {"$(a$(x)", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(expand(c.in), c.out) << c.in;
}

TEST_F(ExpandTest, SingleCharacterReferences) {
  def("x", "X");
  def("<", "first");
  EXPECT_EQ(expand("<$x>"), "<X>");
  EXPECT_EQ(expand("$<$<"), "firstfirst");
  // Without parentheses the name is one character long: $xy is the value of x followed by a plain
  // y, even though xy might look like a name.
  EXPECT_EQ(expand("$xy"), "Xy");
}

TEST_F(ExpandTest, UnbalancedNestedNameDropsTheRest) {
  def("a$(b", "raw");
  // The outer reference has no closing parenthesis of its own, but a ) does follow, so this is not
  // the fatal unterminated case. The name becomes the raw text up to the first ), which is "a$(b",
  // and what follows it is not expanded or copied.
  EXPECT_EQ(expand("pre $(a$(b) post $(never)"), "pre raw");
}

TEST_F(ExpandTest, SubstitutionReferenceQuotingAndWholeWords) {
  def("files", "foo.c bar.c.c baz.h");
  // The suffix is replaced once, at the end of a word: bar.c.c becomes bar.c.o, and baz.h passes
  // through unchanged.
  EXPECT_EQ(expand("$(files:.c=.o)"), "foo.o bar.c.o baz.h");
  EXPECT_EQ(expand("$(files:%=[%])"), "[foo.c] [bar.c.c] [baz.h]");
  EXPECT_EQ(expand("$(files:%.c=%)"), "foo bar.c baz.h");
  def("pct", "50% 10");
  // The C literal gives \%, which stands for a plain percent sign. The pattern is then the suffix
  // "%", so 50% becomes 50pc and 10 stays.
  EXPECT_EQ(expand("$(pct:\\%=pc)"), "50pc 10");
}

TEST_F(ExpandTest, LengthLimitedExpansion) {
  def("x", "X");
  // Four bytes cover exactly the first $(x); the second reference and "tail" lie beyond the limit.
  char *r = variable_expand_string(nullptr, "$(x)$(x)tail", 4);
  EXPECT_STREQ(r, "X");
  // Zero is a real length and gives an empty result. A negative length is what asks for the whole
  // string.
  r = variable_expand_string(nullptr, "abc", 0);
  EXPECT_STREQ(r, "");
}

TEST_F(ExpandTest, ExpansionAtAnOffsetKeepsWhatPrecedes) {
  def("x", "X");
  char *start = variable_expand("head:");
  size_t off = strlen(start);
  // The write position is 5, just past "head:". The result pointer marks where the new text
  // starts, while the buffer start still shows both parts joined.
  char *r = variable_expand_string(variable_buffer + off, "$(x)", -1);
  EXPECT_STREQ(r, "X");
  EXPECT_STREQ(variable_buffer, "head:X");
}

TEST_F(ExpandTest, BufferGrowthRule) {
  // Starts from no buffer at all, since an earlier expansion may have grown the shared one and the
  // sizes below count from 200.
  free(variable_buffer);
  variable_buffer = nullptr;
  char *o = initialize_variable_output();
  EXPECT_EQ(variable_buffer_length, 200u);
  std::string chunk(195, 'a');
  // 195 + 5 bytes fit in 200: no growth.
  o = variable_buffer_output(o, chunk.data(), 195);
  EXPECT_EQ(variable_buffer_length, 200u);
  // 196 + 5 exceed them: twice the size (400) beats 196 + 100.
  o = variable_buffer_output(o, "b", 1);
  EXPECT_EQ(variable_buffer_length, 400u);
  // A large piece: need + 100 beats twice the size.
  std::string big(1000, 'c');
  o = variable_buffer_output(o, big.data(), 1000);
  // 196 bytes are in use and 1000 more do not fit in 400. Twice the size would be 800, less than
  // 1196 + 100 = 1296, so the larger figure is taken.
  EXPECT_EQ(variable_buffer_length, 196u + 1000u + 100u);
  EXPECT_EQ(o - variable_buffer, 1196);
  // The last byte written before the growth must have been carried over to the enlarged buffer.
  EXPECT_EQ(variable_buffer[195], 'b');
}

TEST_F(ExpandTest, VeryLongValues) {
  std::string big(3 << 20, 'x');
  def("BIG", big.c_str());
  std::string r = expand("<$(BIG)$(BIG)>");
  EXPECT_EQ(r.size(), 2 * big.size() + 2);
}

TEST_F(ExpandTest, AllocatedExpansionLeavesTheSharedBufferAlone) {
  def("x", "inner");
  // This result lies in the shared buffer, so an inner expansion writing there would destroy it.
  // Both the buffer's address and its text are compared afterwards.
  char *outer = variable_expand("outer text");
  char *saved = variable_buffer;
  char *copy = allocated_variable_expand("$(x)!");
  EXPECT_STREQ(copy, "inner!");
  EXPECT_EQ(variable_buffer, saved);
  EXPECT_STREQ(outer, "outer text");
  free(copy);
}

TEST_F(ExpandTest, ExpandArgumentRanges) {
  def("x", "X");
  const char *text = "$(x)abc$(x)";
  const struct {
    const char *end;
    const char *out;
  } cases[] = {{text, ""}, {nullptr, "XabcX"}, {text + strlen(text), "XabcX"}, {text + 6, "Xab"}};
  for (const auto &c : cases) {
    // The end is exclusive: text + 6 covers "$(x)ab" and gives Xab. An end equal to the start is
    // an empty range, unlike a null end, which means up to the NUL.
    char *r = expand_argument(text, c.end);
    EXPECT_STREQ(r, c.out);
    free(r);
  }
  // A range longer than the stack copy.
  std::string longtext = std::string(2000, 'y') + "$(x)tail";
  // 2004 is the 2000 letters plus the four bytes of $(x), so "tail" stays out of the range.
  char *r = expand_argument(longtext.c_str(), longtext.c_str() + 2004);
  EXPECT_EQ(std::string(r), std::string(2000, 'y') + "X");
  free(r);
}

TEST_F(ExpandTest, InstallAndRestoreTheBuffer) {
  char *before = variable_expand("kept");
  char *buf;
  unsigned int len;
  install_variable_buffer(&buf, &len);
  EXPECT_EQ(buf, before);
  EXPECT_EQ(variable_buffer_length, 200u);
  EXPECT_STREQ(variable_expand("other"), "other");
  // This frees the buffer that holds "other", so results of expansions made since the install must
  // not be used after it.
  restore_variable_buffer(buf, len);
  EXPECT_EQ(variable_buffer, before);
  EXPECT_STREQ(variable_buffer, "kept");
}

TEST_F(ExpandTest, RecursiveVariablesSeeLaterDefinitions) {
  // B does not exist yet. A keeps its text unexpanded, and B is looked up anew at each expansion
  // of A.
  def("A", "$(B) and $(B)");
  def("B", "b");
  EXPECT_EQ(expand("$(A)"), "b and b");
  def("B", "c");
  EXPECT_EQ(expand("$(A)"), "c and c");
}

TEST_F(ExpandTest, ExpansionCountAllowsReentry) {
  // As while a user function calls itself: the variable is already being
  // expanded, and each re-entry uses up one allowance.
  variable *v = def("F", "ok");
  v->expanding = 1;
  v->exp_count = 1;
  EXPECT_EQ(expand("$(F)"), "ok");
  EXPECT_EQ(v->exp_count, 0u);
  // Marked as being expanded once more, now with the allowance used up: the same reference that
  // gave "ok" is taken for endless recursion.
  v->expanding = 1;
  EXPECT_EXIT(expand("$(F)"), ::testing::ExitedWithCode(2),
              "Recursive variable `F' references itself");
  // The fatal exit happened in the child process of the death test, so the mark is still set here
  // and has to be cleared.
  v->expanding = 0;
}

TEST_F(ExpandTest, SelfReferenceIsFatalAtTheDefinition) {
  floc a_at = {"Makefile", 4}, b_at = {"Makefile", 5};
  define_variable_loc("A", 1, "$(B)", o_file, 1, &a_at);
  define_variable_loc("B", 1, "x $(A)", o_file, 1, &b_at);
  EXPECT_EXIT(expand("$(A)"), ::testing::ExitedWithCode(2),
              "^Makefile:4: \\*\\*\\* Recursive variable `A' references itself "
              "\\(eventually\\)\\.  Stop\\.\n$");
}

TEST_F(ExpandTest, SelfReferenceWithoutPositionUsesTheProgramPrefix) {
  def("A", "$(A)");
  EXPECT_EXIT(expand("$(A)"), ::testing::ExitedWithCode(2),
              ": \\*\\*\\* Recursive variable `A' references itself \\(eventually\\)\\.  "
              "Stop\\.\n$");
}

TEST_F(ExpandTest, UnterminatedReference) {
  floc at = {"Makefile", 9};
  reading_file = &at;
  EXPECT_EXIT(expand("$(abc"), ::testing::ExitedWithCode(2),
              "^Makefile:9: \\*\\*\\* unterminated variable reference\\.  Stop\\.\n$");
  // Inside a variable with a known position, that position is reported.
  floc v_at = {"defs.mk", 2};
  define_variable_loc("U", 1, "${oops", o_file, 1, &v_at);
  // reading_file still points at Makefile:9, but the position of U's definition takes precedence
  // while U is being expanded.
  EXPECT_EXIT(expand("$(U)"), ::testing::ExitedWithCode(2),
              "^defs.mk:2: \\*\\*\\* unterminated variable reference\\.  Stop\\.\n$");
  // The position is a local of this test, so the global pointer must not outlive it.
  reading_file = nullptr;
}

TEST_F(ExpandTest, UndefinedVariableWarning) {
  floc at = {"Makefile", 3};
  def("foo", "a.c");
  warn_undefined_variables_flag = 1;
  const struct {
    const floc *reading;
    const char *text;
    const char *warning;
  } cases[] = {
      {&at, "$(nope)", "Makefile:3: warning: undefined variable `nope'\n"},
      {&at, "$(gone:.c=.o)", "Makefile:3: warning: undefined variable `gone'\n"},
      {&at, "$(foo)$(foo:.c=.o)", ""},
      {nullptr, "$Q", ": warning: undefined variable `Q'\n"},
  };
  for (const auto &c : cases) {
    reading_file = c.reading;
    testing::internal::CaptureStderr();
    expand(c.text);
    std::string err = testing::internal::GetCapturedStderr();
    // With a position, or with no warning expected, the whole output is known. Otherwise the
    // program's name comes first, and just the tail is compared.
    if (c.reading != nullptr || c.warning[0] == '\0') {
      EXPECT_EQ(err, c.warning) << c.text;
    } else {
      // Guards the subtraction below, which is unsigned: output shorter than the expected tail
      // would wrap to a huge offset and make substr throw.
      ASSERT_GE(err.size(), strlen(c.warning));
      EXPECT_EQ(err.substr(err.size() - strlen(c.warning)), c.warning) << c.text;
    }
  }
  warn_undefined_variables_flag = 0;
  testing::internal::CaptureStderr();
  expand("$(nope)");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(ExpandTest, WarningInsideAVariableCarriesItsDefinition) {
  floc at = {"vars.mk", 8};
  define_variable_loc("W", 1, "$(missing)", o_file, 1, &at);
  warn_undefined_variables_flag = 1;
  testing::internal::CaptureStderr();
  expand("$(W)");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vars.mk:8: warning: undefined variable `missing'\n");
  // The definition's position was in force during the expansion alone; the earlier null must be
  // back afterwards.
  EXPECT_EQ(reading_file, nullptr);
}

// A file record with its own scope chain, made current by the expansion.
TEST_F(ExpandTest, ExpansionForAFile) {
  def("X", "global");
  file t{};
  // With reading set, pattern-specific variables are not searched, so the record needs no name.
  // Having no parent, its own set leads straight to the global one.
  initialize_file_variables(&t, 1);
  define_variable_for_file("X", 1, "mine", o_file, 0, &t);
  EXPECT_STREQ(variable_expand_for_file("$(X)", &t), "mine");
  // The file's chain is current during the expansion and must be put back, or later look-ups would
  // see the file's variables.
  EXPECT_EQ(current_variable_set_list, &global_setlist);
  EXPECT_STREQ(variable_expand_for_file("$(X)", nullptr), "global");

  commands cmds{};
  cmds.fileinfo = {"rules.mk", 20};
  t.cmds = &cmds;
  define_variable_for_file("Y", 1, "$(undefined_here)", o_file, 1, &t);
  warn_undefined_variables_flag = 1;
  testing::internal::CaptureStderr();
  char *r = allocated_variable_expand_for_file("$(Y)", &t);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "rules.mk:20: warning: undefined variable `undefined_here'\n");
  EXPECT_STREQ(r, "");
  free(r);
  EXPECT_EQ(reading_file, nullptr);

  free_variable_set(t.variables);
}

// Target-specific += is added to the value seen in the outer scopes.
TEST_F(ExpandTest, TargetSpecificAppendAcrossScopes) {
  file t{};
  initialize_file_variables(&t, 1);
  // A definition goes into the current set, so the file's chain is made current for this one
  // assignment, as record_file_var does.
  current_variable_set_list = t.variables;
  assign("X += two", o_file, 1);
  current_variable_set_list = &global_setlist;
  EXPECT_STREQ(variable_expand_for_file("[$(X)]", &t), "[two]");

  def("X", "one");
  // The global value was defined after the +=, yet it comes first: the parts are joined at
  // expansion, from the outer scope inwards.
  EXPECT_STREQ(variable_expand_for_file("[$(X)]", &t), "[one two]");

  current_variable_set_list = t.variables;
  assign("X += three", o_file, 1);
  current_variable_set_list = &global_setlist;
  EXPECT_STREQ(variable_expand_for_file("[$(X)]", &t), "[one two three]");

  // A recursive inner part is expanded in the file's scope.
  def("Y", "y");
  current_variable_set_list = t.variables;
  assign("X += $(Y)", o_file, 1);
  current_variable_set_list = &global_setlist;
  EXPECT_STREQ(variable_expand_for_file("[$(X)]", &t), "[one two three y]");
  free_variable_set(t.variables);
}

TEST_F(ExpandTest, TargetSpecificAppendInheritedThroughTheParent) {
  def("CFLAGS", "-O");
  file prog{}, dep{};
  dep.parent = &prog;
  initialize_file_variables(&prog, 1);
  current_variable_set_list = prog.variables;
  assign("CFLAGS += -g", o_file, 1);
  current_variable_set_list = &global_setlist;
  initialize_file_variables(&dep, 1);
  // The chain runs from dep's own empty set to that of prog and on to the global one. Both files
  // thus see -O -g, while the global value stays -O.
  EXPECT_STREQ(variable_expand_for_file("$(CFLAGS)", &prog), "-O -g");
  EXPECT_STREQ(variable_expand_for_file("$(CFLAGS)", &dep), "-O -g");
  EXPECT_STREQ(variable_expand("$(CFLAGS)"), "-O");
  // dep's link points at prog's, so it is freed first.
  free_variable_set(dep.variables);
  free_variable_set(prog.variables);
}

TEST_F(ExpandTest, ValuesStayReadableWhileTheirVariableIsExpanded) {
  // An expansion that redefines or removes the variable it is expanding
  // (through $(eval)) must not pull the text from under the running scan.
  variable *a = def("A", "old");
  char *old = a->value;
  // Stands in for a running expansion: while the mark is set, replaced values and removed records
  // must stay allocated.
  a->expanding = 1;
  def("A", "new");
  assign("A += more");
  EXPECT_STREQ(old, "old");
  EXPECT_STREQ(a->value, "new more");
  variable *b = def("B", "kept");
  char *bval = b->value;
  b->expanding = 1;
  undefine_variable_in_set("B", 1, o_file, nullptr);
  EXPECT_EQ(find("B"), nullptr);
  EXPECT_STREQ(bval, "kept");
  a->expanding = 0;
  // The old texts have been checked by now; they must not be read once the retired values are
  // released.
  release_retired_values();
}

TEST_F(ExpandTest, DeepNesting) {
  const int depth = 2000;
  for (int i = 0; i < depth; ++i) {
    std::string n = "V" + std::to_string(i), v = "$(V" + std::to_string(i + 1) + ")";
    def(n.c_str(), v.c_str());
  }
  def(("V" + std::to_string(depth)).c_str(), "bottom");
  // V0 to V1999 each name the next and V2000 holds the text, so this depth must stay below the
  // point at which the stack check stops.
  EXPECT_EQ(expand("$(V0)"), "bottom");
}

TEST_F(ExpandTest, EndlessNestingStopsWithAMessage) {
  // Each variable names the next, deeper than the stack allows (names spread
  // over the hash table so that defining them stays quick).
  const int depth = 300000;
  auto name = [](int i) {
    std::string s = "N";
    // Writes the number in base 16 with the letters a to p, lowest digit first: 0 gives N, 18
    // gives Ncb. Different numbers give different names.
    for (; i != 0; i >>= 4) s += static_cast<char>('a' + (i & 15));
    return s;
  };
  for (int i = 0; i < depth; ++i) def(name(i).c_str(), ("$(" + name(i + 1) + ")").c_str());
  // Where the expansion stops depends on the stack size, so the pattern accepts any of the
  // generated names after N and any number of KiB.
  EXPECT_EXIT(expand("$(N)"), ::testing::ExitedWithCode(2),
              "\\*\\*\\* recursion too deep in expansion of `N[a-p]+' \\(more than [0-9]+ KiB of "
              "stack in use\\)\\.  Stop\\.\n$");
}

}  // namespace
