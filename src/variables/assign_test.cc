// Unit tests for assignments: recognising the operators, the flavors and
// their rules, origins, and appending that stays linear.
#include "variables/assign.h"

#include <set>

#include "variables/var_test_util.h"

namespace {

using AssignTest = VariablesTest;

// Drives assignment lines through recognition, name expansion and definition, then reads the
// stored record back to check its value, flavor, origin and marks. The first test calls the
// parsing steps directly; most others run whole lines through `assign`, with `def` setting up
// earlier values and `find` fetching the result. Within a test the order of statements matters,
// since many cases depend on which variable was already defined when a line ran. The later tests
// change the current scope chain or a value's buffer by hand, to check where an append stores its
// text and how it grows.
TEST_F(AssignTest, RecognisesAssignments) {
  const struct {
    const char *line;
    bool is_assignment;
    variable_flavor flavor;
    const char *name, *value;
  } cases[] = {
      {"a = b c", true, f_recursive, "a", "b c"},
      {"  a=b", true, f_recursive, "a", "b"},
      {"x:=y", true, f_simple, "x", "y"},
      {"x := y  ", true, f_simple, "x", "y  "},  // trailing blanks stay in the value
      {"x += y", true, f_append, "x", "y"},
      {"x?=", true, f_conditional, "x", ""},
      {"x\t=\t\ty", true, f_recursive, "x", "y"},
      {"a=b=c", true, f_recursive, "a", "b=c"},
      {"a b = c", false, f_bogus, nullptr, nullptr},
      {"x:y", false, f_bogus, nullptr, nullptr},
      {"x::=y", false, f_bogus, nullptr, nullptr},
      {"x: a=b", false, f_bogus, nullptr, nullptr},
      {"# a = b", false, f_bogus, nullptr, nullptr},
      {"a #= b", false, f_bogus, nullptr, nullptr},
      {"abc", false, f_bogus, nullptr, nullptr},
      {"abc  ", false, f_bogus, nullptr, nullptr},
      {"ab$", false, f_bogus, nullptr, nullptr},
      {"$(x=y) = 1", true, f_recursive, "NAME", "1"},  // the `=` inside the reference is skipped
      {"${a:b=c}x := 2", true, f_simple, "x", "2"},
      {"$(a$(b)) = 3", true, f_recursive, "", "3"},
      {"$(unclosed = 4", false, f_bogus, nullptr, nullptr},
      {"$x = 5", true, f_recursive, "X", "5"},
      {"$$x = 6", true, f_recursive, "$x", "6"},
      {"a ?b = 7", false, f_bogus, nullptr, nullptr},
  };
  // One variable is literally named `x=y`, so `$(x=y) = 1` must skip the inner `=` and expand its
  // name to `NAME`. The other makes `$x = 5` define `X`.
  def("x=y", "NAME");
  def("x", "X");
  for (const auto &c : cases) {
    variable_flavor flavor = f_bogus;
    char *end = parse_variable_definition(c.line, &flavor);
    EXPECT_EQ(end != nullptr, c.is_assignment) << c.line;
    // A name of just '\0' marks a line that is recognised but whose name expands to nothing:
    // `$(b)` is undefined, so `$(a$(b))` becomes `$(a)`, undefined too. Only recognition is
    // checked there, because an empty name is fatal.
    if (end == nullptr || c.name[0] == '\0') continue;
    EXPECT_EQ(flavor, c.flavor) << c.line;
    // The call takes a writable line and leaves v.value pointing into it, so this copy has to
    // outlive the checks below. The name is a separate allocation, freed at the end of each round.
    std::string line = c.line;
    variable v{};
    ASSERT_EQ(assign_variable_definition(&v, line.data()), &v) << c.line;
    EXPECT_STREQ(v.name, c.name) << c.line;
    EXPECT_STREQ(v.value, c.value) << c.line;
    EXPECT_EQ(v.flavor, c.flavor) << c.line;
    free(v.name);
  }
}

TEST_F(AssignTest, ComputedNames) {
  def("PREFIX", "lib");
  // The left side is expanded when the line is run, so the variable is stored under `lib_CFLAGS`.
  assign("$(PREFIX)_CFLAGS = -fpic");
  EXPECT_STREQ(find("lib_CFLAGS")->value, "-fpic");
}

TEST_F(AssignTest, EmptyNameIsFatal) {
  floc at = {"Makefile", 6};
  std::string line = "$(EMPTY) = 1";
  // The exit is checked in a child process, so the fatal error does not end the test program. The
  // message must carry the file and line from `at`.
  EXPECT_EXIT(try_variable_definition(&at, line.data(), o_file, 0), ::testing::ExitedWithCode(2),
              "^Makefile:6: \\*\\*\\* empty variable name\\.  Stop\\.\n$");
}

TEST_F(AssignTest, Flavors) {
  def("B", "b");
  variable *r = assign("R = $(B)");
  EXPECT_TRUE(r->recursive);
  EXPECT_STREQ(r->value, "$(B)");
  variable *s = assign("S := $(B)$$");
  EXPECT_FALSE(s->recursive);
  // `:=` expands at once: `$(B)` gives `b` and `$$` gives a single `$`.
  EXPECT_STREQ(s->value, "b$");
}

TEST_F(AssignTest, AppendToSimpleExpandsNow) {
  assign("A := x");
  // B is still undefined here, so the simple value gains the blank and nothing else. Defining B
  // afterwards cannot change it.
  assign("A += $(B)");
  assign("B = y");
  variable *a = find("A");
  EXPECT_FALSE(a->recursive);
  EXPECT_STREQ(a->value, "x ");
}

TEST_F(AssignTest, AppendToRecursiveKeepsTheText) {
  assign("A = x");
  // Same order as the test above, but a recursive value keeps `$(B)` as text, so the later
  // definition of B counts when A is expanded.
  assign("A += $(B)");
  assign("B = y");
  variable *a = find("A");
  EXPECT_TRUE(a->recursive);
  EXPECT_STREQ(a->value, "x $(B)");
  EXPECT_EQ(expand("$(A)"), "x y");
}

TEST_F(AssignTest, AppendAddsABlankEvenToAnEmptyValue) {
  assign("A :=");
  assign("A += z");
  EXPECT_STREQ(find("A")->value, " z");
  assign("N += new");  // undefined: a plain recursive definition
  EXPECT_STREQ(find("N")->value, "new");
  EXPECT_TRUE(find("N")->recursive);
}

TEST_F(AssignTest, AppendObeysOriginPrecedence) {
  def("A", "cmd", o_command);
  floc at = {"Makefile", 2};
  std::string line = "A += file";
  variable *v = try_variable_definition(&at, line.data(), o_file, 0);
  EXPECT_STREQ(v->value, "cmd");
  // The file's += loses to the command line and must leave the whole record alone, its location
  // included; `def` gave it none.
  EXPECT_EQ(v->fileinfo.filenm, nullptr);
  line = "A += over";
  v = try_variable_definition(&at, line.data(), o_override, 0);
  // An override outranks the command line, so the text is joined and the origin and line number
  // move to the new assignment.
  EXPECT_STREQ(v->value, "cmd over");
  EXPECT_EQ(v->origin, o_override);
  EXPECT_EQ(v->fileinfo.lineno, 2u);
}

TEST_F(AssignTest, AppendInAnInnerScopeDefinesGlobally) {
  // A += that finds the name in a function-call scope defines the joined
  // value in the global set.
  def("V", "global");
  push_new_variable_scope();
  def("V", "local");
  assign("V += more");
  // The inner V still hides the global one, so the joined value shows only after the pop. It was
  // built from `local`, the value visible at the +=, and replaces `global`.
  EXPECT_STREQ(find("V")->value, "local");
  pop_variable_scope();
  EXPECT_STREQ(find("V")->value, "local more");
}

TEST_F(AssignTest, ConditionalDefinesOnlyWhenUndefined) {
  variable *env = def("A", "from-env", o_env);
  // An existing definition, even one from the environment, makes ?= hand back the same record
  // untouched.
  EXPECT_EQ(assign("A ?= 1"), env);
  EXPECT_STREQ(env->value, "from-env");
  EXPECT_FALSE(env->conditional);

  variable *b = assign("B ?= 1");
  EXPECT_STREQ(b->value, "1");
  EXPECT_TRUE(b->recursive);
  EXPECT_TRUE(b->conditional);
  // The plain assignment reuses the record, so the mark left by ?= has to be cleared or it would
  // describe the wrong definition.
  EXPECT_EQ(assign("B = 2"), b);
  EXPECT_FALSE(b->conditional);
}

TEST_F(AssignTest, CommandLineBeatsMakefileButNotOverride) {
  assign("A=cmd", o_command);
  assign("A = file");
  EXPECT_STREQ(find("A")->value, "cmd");
  assign("A = over", o_override);
  EXPECT_STREQ(find("A")->value, "over");
  EXPECT_EQ(find("A")->origin, o_override);
}

TEST_F(AssignTest, EnvironmentOverridesUnderDashE) {
  def("CC", "cc", o_env);
  // CC was defined before the flag was raised, so the assignment below must both be refused and
  // turn the origin into o_env_override. The command line still wins over that.
  env_overrides = 1;
  assign("CC = gcc");
  EXPECT_STREQ(find("CC")->value, "cc");
  EXPECT_EQ(find("CC")->origin, o_env_override);
  assign("CC := clang", o_command);
  EXPECT_STREQ(find("CC")->value, "clang");
}

TEST_F(AssignTest, TargetSpecificAppendMarksTheDefinition) {
  variable_set_list *t = create_new_variable_set();
  t->next = &global_setlist;
  t->next_is_parent = 1;
  // With `target_var` set, a definition goes into the first set of the current chain, so the
  // target's list must be installed before the assignments.
  current_variable_set_list = t;
  variable *v = assign("A += x", o_file, 1);
  EXPECT_EQ(lookup_variable_in_set("A", 1, t->set), v);
  EXPECT_STREQ(v->value, "x");
  // The mark tells expansion to put the outer value in front, so only the target's own text is
  // stored here.
  EXPECT_TRUE(v->append);
  // A second += joins in the target's own set and stays an append.
  assign("A += y", o_file, 1);
  EXPECT_STREQ(v->value, "x y");
  EXPECT_TRUE(v->append);
  // A plain definition there ends it; += then adds to it without the mark.
  assign("A = own", o_file, 1);
  EXPECT_FALSE(v->append);
  assign("A += z", o_file, 1);
  EXPECT_STREQ(v->value, "own z");
  EXPECT_FALSE(v->append);
  // The global chain is restored before the target's set is freed, so the current chain never
  // points at freed memory. The lookup then shows that nothing leaked into the global set.
  current_variable_set_list = &global_setlist;
  EXPECT_EQ(find("A"), nullptr);
  free_variable_set(t);
}

TEST_F(AssignTest, AppendingManyTimesGrowsInPlace) {
  const int count = 50000;
  assign("BIG := start");
  std::set<const char *> buffers;
  std::string expected = "start";
  for (int i = 0; i < count; ++i) {
    assign("BIG += word");
    // Only the addresses are collected, to count how often the value moved; old ones may be
    // dangling and are not read.
    buffers.insert(find("BIG")->value);
    expected += " word";
  }
  // Each round adds 5 bytes, so the value ends at 5 + 50000 * 5 = 250005 bytes. Doubling from 5
  // bytes gets there in 16 steps, well under the limit of 40.
  EXPECT_EQ(std::string(find("BIG")->value), expected);
  // Geometric growth: the value moved only a logarithmic number of times.
  EXPECT_LT(buffers.size(), 40u);

  assign("REC = start");
  buffers.clear();
  for (int i = 0; i < count; ++i) {
    assign("REC += $(x)");
    buffers.insert(find("REC")->value);
  }
  // `$(x)` is stored unexpanded, so each round adds 5 bytes here as well and the length is enough
  // to check.
  EXPECT_EQ(strlen(find("REC")->value), strlen("start") + count * strlen(" $(x)"));
  EXPECT_LT(buffers.size(), 40u);
}

TEST_F(AssignTest, AppendAfterTheValueWasReplacedElsewhere) {
  variable *v = assign("V = abc");
  assign("V += d");
  // Code outside this module may store a new value directly.
  free(v->value);
  // The old text `abc d` is gone and value_alloc is cleared along with it, so the next append has
  // to build on `x`.
  v->value = xstrdup("x");
  v->value_alloc = nullptr;
  assign("V += y");
  EXPECT_STREQ(v->value, "x y");
}

TEST_F(AssignTest, BogusFlavorAborts) {
  // f_bogus is the flavor of a line that is no assignment; defining with it must abort. The check
  // accepts whatever is printed.
  EXPECT_DEATH(do_variable_definition(nullptr, "X", "1", o_file, f_bogus, 0), "");
}

}  // namespace
