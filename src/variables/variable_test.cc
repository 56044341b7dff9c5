// Unit tests for variable sets: hashing, origin precedence, the special
// variables, scopes and privacy, merging, and the -p listing text.
#include "variables/variable.h"

#include "files/file.h"
#include "variables/target_vars.h"
#include "variables/var_test_util.h"

namespace {

using VariableSetTest = VariablesTest;

// Slot of `v` in the global table.
long slot_of(const variable *v) {
  // Compares pointers, not names, so it finds where this very record sits. The -1 for a record
  // that is not in the table cannot equal an expected slot.
  for (unsigned long i = 0; i < global_variable_set.table.ht_size; ++i)
    if (global_variable_set.table.ht_vec[i] == v) return static_cast<long>(i);
  return -1;
}

TEST_F(VariableSetTest, GlobalTableHasTheSizeAndHashOfVariables) {
  // With 1024 slots, the hashes used below (97, 486 and 293) are all under the table size, so each
  // one is itself the slot number.
  EXPECT_EQ(global_variable_set.table.ht_size, 1024u);
  // "a" hashes to 97; "ab" to (97 << (98 & 15)) + 98 = 486; "ba" to (98 << 1) + 97.
  EXPECT_EQ(slot_of(def("a", "")), 97);
  EXPECT_EQ(slot_of(def("ab", "")), 486);
  // The second character sets the shift: 97 & 15 is 1, so 98 << 1 is 196, and adding 97 gives 293.
  // Swapping two letters therefore lands in a different slot than "ab".
  EXPECT_EQ(slot_of(def("ba", "")), (98 << 1) + 97);
}

// The length argument, not a terminating NUL, ends the name: with length 3, "abcdef" and "abcXYZ"
// both mean "abc". A shorter prefix such as "ab" must not match.
TEST_F(VariableSetTest, NamesAreCountedAndCaseSensitive) {
  variable *v = define_variable("abcdef", 3, "x", o_file, 0);
  EXPECT_STREQ(v->name, "abc");
  EXPECT_EQ(v->length, 3);
  EXPECT_EQ(lookup_variable("abcXYZ", 3), v);
  EXPECT_EQ(find("ABC"), nullptr);
  EXPECT_EQ(find("ab"), nullptr);
}

TEST_F(VariableSetTest, NewVariableDefaults) {
  floc where = {"Makefile", 7};
  variable *v = define_variable_loc("X", 1, "val", o_file, 1, &where);
  EXPECT_STREQ(v->value, "val");
  EXPECT_STREQ(v->fileinfo.filenm, "Makefile");
  EXPECT_EQ(v->fileinfo.lineno, 7u);
  EXPECT_TRUE(v->recursive);
  // v_default is 3 while v_export is 0, so a record that was merely zero-filled would read as
  // exported. Creation has to set this field explicitly.
  EXPECT_EQ(v->export_, v_default);
  EXPECT_FALSE(v->special || v->expanding || v->per_target || v->append || v->private_var);
  EXPECT_EQ(v->exp_count, 0u);
}

// A digit is accepted after the first character ("_a1") but not as the first ("1foo"), and one
// '-', '.' or '@' anywhere rules the name out.
TEST_F(VariableSetTest, ExportableNames) {
  const struct {
    const char *name;
    bool exportable;
  } cases[] = {{"_a1", true},  {"PATH", true}, {"x", true},    {"1foo", false},
               {"a-b", false}, {".X", false},  {"a.b", false}, {"@D", false}};
  for (const auto &c : cases) EXPECT_EQ(def(c.name, "")->exportable, c.exportable) << c.name;
}

// A new definition replaces the stored one when its origin is numerically equal or higher. In the
// second row -e raises the stored o_env (1) to o_env_override (3), which then beats o_file (2),
// and the raised origin stays on the record although the definition was refused.
TEST_F(VariableSetTest, OriginPrecedence) {
  const struct {
    variable_origin stored, next;
    int dash_e;
    bool replaced;
    variable_origin result;
  } cases[] = {
      {o_env, o_file, 0, true, o_file},
      {o_env, o_file, 1, false, o_env_override},  // -e: the environment wins
      {o_command, o_file, 0, false, o_command},
      {o_command, o_override, 0, true, o_override},
      {o_file, o_file, 0, true, o_file},  // equal origins replace
      {o_override, o_command, 0, false, o_override},
      {o_default, o_env, 1, true, o_env_override},
      {o_automatic, o_override, 0, false, o_automatic},
  };
  for (const auto &c : cases) {
    // The old value is stored with the option off. Otherwise an o_env definition would be raised
    // at once, as the o_default row shows for its second definition, and the row would not start
    // from the origin it names.
    env_overrides = 0;
    def("CC", "old", c.stored);
    env_overrides = c.dash_e;
    floc where = {"mk", 3};
    variable *v = define_variable_loc("CC", 2, "new", c.next, 0, &where);
    EXPECT_STREQ(v->value, c.replaced ? "new" : "old") << c.stored << "->" << c.next;
    EXPECT_EQ(v->origin, c.result) << c.stored << "->" << c.next;
    // The old definition carries no position, so a file name on the record means the second
    // definition was accepted. A refused one must leave the position alone as well as the value.
    EXPECT_EQ(v->fileinfo.filenm != nullptr, c.replaced);
    // o_automatic is the highest origin a row stores, so this removes the variable whatever the
    // row left. A leftover o_override record would refuse the next row's "old" value.
    undefine_variable_in_set("CC", 2, o_automatic, nullptr);
  }
}

TEST_F(VariableSetTest, RedefinitionKeepsFlagsAndClearsPosition) {
  floc where = {"mk", 3};
  variable *v = define_variable_loc("V", 1, "a", o_file, 1, &where);
  v->export_ = v_export;
  v->private_var = 1;
  // Redefinition reuses the record, so pointers to the variable stay valid. The value, the
  // recursive flag and the position are replaced, while the export setting and `private` survive.
  EXPECT_EQ(def("V", "b", o_file, false), v);
  EXPECT_STREQ(v->value, "b");
  EXPECT_FALSE(v->recursive);
  EXPECT_EQ(v->fileinfo.filenm, nullptr);
  EXPECT_EQ(v->export_, v_export);
  EXPECT_TRUE(v->private_var);
}

// The new value here is the variable's own buffer. Both ways of setting it must copy the text
// before they release the old buffer, or they would read freed memory.
TEST_F(VariableSetTest, RedefinitionWithItsOwnValue) {
  variable *v = def("V", "same text");
  EXPECT_STREQ(def("V", v->value)->value, "same text");
  set_variable_value(v, v->value);
  EXPECT_STREQ(v->value, "same text");
}

// Undefining obeys the same order as defining: o_file (2) cannot remove an o_command (4) variable,
// but o_override (5) can.
TEST_F(VariableSetTest, UndefineHonoursOrigin) {
  def("U", "x", o_command);
  undefine_variable_in_set("U", 1, o_file, nullptr);
  EXPECT_NE(find("U"), nullptr);
  undefine_variable_in_set("U", 1, o_override, nullptr);
  EXPECT_EQ(find("U"), nullptr);
  undefine_variable_in_set("U", 1, o_override, nullptr);  // nothing there: no effect
}

TEST_F(VariableSetTest, DotVariablesIsRebuiltWhenTheCountChanges) {
  variable *dv = def(".VARIABLES", "", o_default, false);
  // The flag is what sends look-ups through the hook that fills in the list. A plain definition
  // leaves it clear, so it is set by hand here.
  dv->special = 1;
  def("one", "1");
  def("two", "2");
  variable *v = find(".VARIABLES");
  ASSERT_EQ(v, dv);
  // Copied into a string because a later rebuild may replace the buffer that v->value points to.
  std::string list = v->value;
  // Every global name exactly once, single blanks, no trailing blank.
  EXPECT_EQ(list.size(), strlen(".VARIABLES one two"));
  // The blanks added around both list and name make this a whole-word match. With the exact length
  // checked above (10 + 1 + 3 + 1 + 3 = 18), finding all three names leaves no room for
  // duplicates.
  for (const char *n : {".VARIABLES", "one", "two"})
    EXPECT_NE((" " + list + " ").find(std::string(" ") + n + " "), std::string::npos) << n;
  EXPECT_NE(list.back(), ' ');

  const char *before = find(".VARIABLES")->value;
  EXPECT_EQ(find(".VARIABLES")->value, before);  // no rebuild without a change

  // A removal and an addition leave the count and so the old list.
  undefine_variable_in_set("one", 3, o_file, nullptr);
  def("three", "3");
  // The count is still three, so the list goes on naming "one" and lacks "three". The next
  // definition makes it four and forces the rebuild.
  EXPECT_EQ(std::string(find(".VARIABLES")->value), list);
  def("four", "4");
  EXPECT_NE(std::string(find(".VARIABLES")->value).find("four"), std::string::npos);
}

TEST_F(VariableSetTest, DotVariablesGrowsPastItsFirstBuffer) {
  def(".VARIABLES", "", o_default, false)->special = 1;
  size_t total = strlen(".VARIABLES");
  for (int i = 0; i < 300; ++i) {
    std::string n = "variable_number_" + std::to_string(i);
    def(n.c_str(), "");
    // One separating blank plus the name. The 300 names hold 300 * 16 + 790 digits = 5590
    // characters, so the whole list comes to 10 + 300 + 5590 = 5900.
    total += 1 + n.size();
  }
  EXPECT_EQ(strlen(find(".VARIABLES")->value), total);
}

TEST_F(VariableSetTest, RecipePrefix) {
  variable *v = def(".RECIPEPREFIX", "", o_default, false);
  v->special = 1;
  assign(".RECIPEPREFIX := >");
  EXPECT_EQ(cmd_prefix, '>');
  // An empty value does not leave the prefix empty but brings back the TAB.
  assign(".RECIPEPREFIX :=");
  EXPECT_EQ(cmd_prefix, '\t');
}

TEST_F(VariableSetTest, PushAndPopAroundTheGlobalLink) {
  variable_set *global = global_setlist.set;
  def("G", "global");
  variable_set_list *scope = push_new_variable_scope();
  // Pushing from the global link keeps that link's address and swaps its contents: it now holds
  // the new scope's set, and the real global set moves to the link behind it. Chains that end at
  // &global_setlist therefore see the pushed scope too.
  EXPECT_EQ(scope, &global_setlist);
  EXPECT_NE(global_setlist.set, global);
  ASSERT_NE(global_setlist.next, nullptr);
  EXPECT_EQ(global_setlist.next->set, global);

  def("L", "local");
  EXPECT_STREQ(find("L")->value, "local");
  EXPECT_STREQ(find("G")->value, "global");
  // Definitions in the global set itself still go to the real global set.
  define_variable_global("H", 1, "h", o_file, 0, NILF);
  EXPECT_NE(lookup_variable_in_set("H", 1, global), nullptr);

  // Popping has to undo that swap, putting the global set back into the static link and clearing
  // `next`.
  pop_variable_scope();
  EXPECT_EQ(global_setlist.set, global);
  EXPECT_EQ(global_setlist.next, nullptr);
  EXPECT_EQ(current_variable_set_list, &global_setlist);
  EXPECT_EQ(find("L"), nullptr);
  EXPECT_NE(find("H"), nullptr);
}

TEST_F(VariableSetTest, NestedScopesShadowAndUnwind) {
  def("x", "0");
  // Definitions go to the current chain's first set, so each push lets "x" be defined afresh
  // without touching the outer value, and each pop uncovers the previous one.
  push_new_variable_scope();
  def("x", "1");
  variable_set_list *outer = current_variable_set_list;
  push_new_variable_scope();
  def("x", "2");
  EXPECT_STREQ(find("x")->value, "2");
  pop_variable_scope();
  EXPECT_EQ(current_variable_set_list, outer);
  EXPECT_STREQ(find("x")->value, "1");
  pop_variable_scope();
  EXPECT_STREQ(find("x")->value, "0");
  EXPECT_EQ(global_setlist.next, nullptr);
}

TEST_F(VariableSetTest, LookupsPassScopesOfFunctionArgumentsOnly) {
  // Scopes holding only numbered names are passed in one step by look-ups of
  // other names; a scope that gets another name is searched again, from the
  // scopes pushed inside it too, in the global chain and in a file's chain.
  def("G", "global");
  variable_set_list *file = create_new_variable_set();
  file->next = &global_setlist;
  file->next_is_parent = 1;
  define_variable_in_set("F", 1, "file", o_file, 1, file->set, NILF);
  // Both chains are tried because a push onto the global link swaps sets in place, whereas a push
  // onto a file's chain starts from a link of its own.
  for (variable_set_list *chain : {&global_setlist, file}) {
    SCOPED_TRACE(chain == file ? "file chain" : "global chain");
    current_variable_set_list = chain;
    for (int i = 0; i < 50; ++i) {
      push_new_variable_scope();
      def("1", "arg");
    }
    // This name ends the args-only state of the 50th scope. The scopes pushed after it must have
    // their skip links stop here, or the look-up of "w" below would pass it by.
    def("w", "loop");  // as $(foreach w,...) does at this depth
    for (int i = 0; i < 50; ++i) {
      push_new_variable_scope();
      def("1", "arg");
      def("0", "f");
    }
    EXPECT_STREQ(find("G")->value, "global");
    EXPECT_STREQ(find("w")->value, "loop");
    EXPECT_STREQ(find("1")->value, "arg");
    EXPECT_EQ(find("F") != nullptr, chain == file);
    // Removes just the scopes inside the one holding "w"; the second loop then removes that scope
    // and the 49 outside it.
    for (int i = 0; i < 50; ++i) pop_variable_scope();
    EXPECT_STREQ(find("w")->value, "loop");
    for (int i = 0; i < 50; ++i) pop_variable_scope();
    EXPECT_EQ(find("w"), nullptr);
    EXPECT_EQ(find("1"), nullptr);
    EXPECT_STREQ(find("G")->value, "global");
    EXPECT_EQ(current_variable_set_list, chain);
  }
  // The file's link must stop being current before it is freed, or the current chain would point
  // to freed memory.
  current_variable_set_list = &global_setlist;
  EXPECT_EQ(global_setlist.next, nullptr);
  free_variable_set(file);
}

TEST_F(VariableSetTest, PoppingTheOutermostScopeIsAnInternalError) {
  // The death test runs the pop in a child process, so the abort leaves this process's scopes
  // intact. The empty pattern accepts whatever message is printed.
  EXPECT_DEATH(pop_variable_scope(), "");
}

TEST_F(VariableSetTest, PrivateVariablesStopAtParentLinks) {
  // own -> (parent link) -> target t's set -> (parent link) -> global
  variable_set_list *t = create_new_variable_set();
  t->next = &global_setlist;
  t->next_is_parent = 1;
  define_variable_in_set("P", 1, "secret", o_file, 1, t->set, NILF)->private_var = 1;
  variable_set_list *prereq = create_new_variable_set();
  prereq->next = t;
  prereq->next_is_parent = 1;
  def("P", "global");

  current_variable_set_list = t;
  EXPECT_STREQ(find("P")->value, "secret");
  current_variable_set_list = prereq;
  // The search crosses a parent link to reach t, so it passes over the private "P" and carries on
  // to the global one instead of failing.
  EXPECT_STREQ(find("P")->value, "global");
  // A link that is not a parent link does not hide it.
  prereq->next_is_parent = 0;
  EXPECT_STREQ(find("P")->value, "secret");

  current_variable_set_list = &global_setlist;
  free_variable_set(prereq);
  free_variable_set(t);
}

TEST_F(VariableSetTest, MergeMovesVariablesAndKeepsTheFirstChainsValues) {
  variable_set_list *a = create_new_variable_set();
  a->next = &global_setlist;
  variable_set_list *b = create_new_variable_set();
  b->next = &global_setlist;
  define_variable_in_set("X", 1, "from-a", o_file, 1, a->set, NILF);
  define_variable_in_set("X", 1, "from-b", o_file, 1, b->set, NILF);
  define_variable_in_set("Y", 1, "only-b", o_file, 1, b->set, NILF);

  variable_set_list *chain = a;
  merge_variable_set_lists(&chain, b);
  EXPECT_EQ(chain, a);
  EXPECT_STREQ(lookup_variable_in_set("X", 1, a->set)->value, "from-a");
  EXPECT_STREQ(lookup_variable_in_set("Y", 1, a->set)->value, "only-b");

  // Into an empty chain the second one is taken over whole.
  variable_set_list *none = nullptr;
  // The first chain becomes `a` itself, not a copy, so `none` and `a` name the same links and only
  // one of them may be freed.
  merge_variable_set_lists(&none, a);
  EXPECT_EQ(none, a);
  merge_variable_set_lists(&none, nullptr);
  EXPECT_EQ(none, a);

  // Even "X", which lost to the first chain's value, is gone from b. Both chains can then be freed
  // without releasing a moved record twice.
  EXPECT_EQ(b->set->table.ht_fill, 0u);  // the variables moved
  free_variable_set(a);
  free_variable_set(b);
}

// The text print_variable_set writes for the global set, without the stats line.
std::string listing() {
  testing::internal::CaptureStdout();
  print_variable_set(&global_variable_set, "");
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  return out.substr(0, out.find("# variable set hash-table stats:"));
}

TEST_F(VariableSetTest, ListingOfOneVariable) {
  floc where = {"Makefile", 12};
  const struct {
    const char *value;
    bool recursive;
    variable_origin origin;
    const floc *at;
    const char *text;
  } cases[] = {
      {"a$b", true, o_file, nullptr, "# makefile\nX = a$b\n"},
      {"a$b", false, o_file, nullptr, "# makefile\nX := a$$b\n"},
      {"   ", true, o_file, nullptr, "# makefile\nX = $(subst ,,   )\n"},
      {"", true, o_env, nullptr, "# environment\nX = \n"},
      {"one\ntwo", true, o_override, nullptr,
       "# `override' directive\ndefine X\none\ntwo\nendef\n"},
      {"one\ntwo", false, o_command, nullptr, "# command line\nX := one\ntwo\n"},
      {"v", true, o_file, &where, "# makefile (from `Makefile', line 12)\nX = v\n"},
      {"v", false, o_env_override, nullptr, "# environment under -e\nX := v\n"},
      {"v", false, o_default, nullptr, "# default\nX := v\n"},
      {"v", false, o_automatic, nullptr, "# automatic\nX := v\n"},
  };
  for (const auto &c : cases) {
    // The listing is meant to be read back as a makefile: a simple value has its `$` doubled, and
    // a value of blanks alone is wrapped in a $(subst) call so that the blanks are not lost. Only
    // the recursive multi-line value is written with define.
    define_variable_loc("X", 1, c.value, c.origin, c.recursive, c.at);
    EXPECT_EQ(listing(), c.text);
    undefine_variable_in_set("X", 1, o_automatic, nullptr);
  }
}

TEST_F(VariableSetTest, ListingMarksPrivateAndAppend) {
  variable *v = def("X", "more");
  v->private_var = 1;
  v->append = 1;
  // `append` changes the operator to += even though the variable is recursive, and `private`
  // follows the origin.
  EXPECT_EQ(listing(), "# makefile private\nX += more\n");
}

TEST_F(VariableSetTest, ListingOfASetEndsWithItsStatistics) {
  def("a", "1");
  testing::internal::CaptureStdout();
  print_variable_set(&global_variable_set, "# ");
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  // Cut at "Load=" to leave out the table figures. The origin line has one "# " of its own, while
  // the value and the statistics lines get theirs from the prefix.
  EXPECT_EQ(out.substr(0, out.find("Load=")),
            "# makefile\n# a = 1\n# variable set hash-table stats:\n# ");
  EXPECT_EQ(out.back(), '\n');
}

TEST_F(VariableSetTest, DataBaseSections) {
  testing::internal::CaptureStdout();
  print_variable_data_base();
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.substr(0, 14), "\n# Variables\n\n");
  EXPECT_NE(out.find("\n\n# Pattern-specific Variable Values\n\n# No pattern-specific variable "
                     "values.\n"),
            std::string::npos);

  pattern_var *p = create_pattern_var("%.o", "%.o");
  // The record is filled in directly, so the caller must keep its rules: name and value are heap
  // copies, as the record owns its name, and length must equal strlen(name), 6 here.
  p->variable.name = xstrdup("CFLAGS");
  p->variable.length = 6;
  p->variable.value = xstrdup("-g");
  p->variable.recursive = 1;
  p->variable.origin = o_file;
  testing::internal::CaptureStdout();
  print_variable_data_base();
  fflush(stdout);
  out = testing::internal::GetCapturedStdout();
  std::string tail =
      "\n# Pattern-specific Variable Values\n\n%.o :\n# makefile\n# CFLAGS = -g\n"
      "\n# 1 pattern-specific variable values";
  // Without this check, output shorter than the tail would make the unsigned subtraction below
  // wrap round and substr throw.
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

TEST_F(VariableSetTest, FileVariablesAreListedWithACommentPrefix) {
  file f{};
  testing::internal::CaptureStdout();
  // The zeroed file has no variable chain yet, and printing must accept that and write nothing.
  print_file_variables(&f);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // Must come before the definition, which stores into the set that this call creates.
  initialize_file_variables(&f, 1);
  define_variable_in_set("T", 1, "t", o_file, 0, f.variables->set, NILF);
  testing::internal::CaptureStdout();
  print_file_variables(&f);
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.substr(0, out.find("# variable set")), "# makefile\n# T := t\n");
  free_variable_set(f.variables);
}

}  // namespace
