// Tests of recipe preparation: splitting into lines with their flags, the automatic
// variables of a file, and the recipe listing.
#include "jobs/commands.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/strcache.h"
#include "core/test_support.h"
#include "driver/switches.h"
#include "files/file.h"
#include "reader/rule_record.h"
#include "variables/target_vars.h"
#include "variables/var_test_util.h"

namespace {

using namespace testsupport;

// Recipes made by a test, freed when the test ends.
std::vector<commands *> made;

// A recipe that was never split has a null command_lines, so the loop is skipped and free() takes
// the null pointers harmlessly. Clearing the list keeps the next test's teardown from freeing the
// same recipes again.
void free_made_commands() {
  for (commands *c : made) {
    for (unsigned int i = 0; c->command_lines && i < c->ncommand_lines; ++i)
      free(c->command_lines[i]);
    free(c->command_lines);
    free(c->lines_flags);
    free(c->commands);
    free(c);
  }
  made.clear();
}

// The zeroed struct is what marks the recipe as not yet split: null command_lines and a count of
// 0. The text is copied because teardown frees it, but `filenm` is stored as given and must
// outlive the recipe.
commands *make_commands(const char *text, const char *filenm = "Makefile", unsigned long line = 3) {
  commands *c = static_cast<commands *>(xcalloc(sizeof(commands)));
  c->commands = xstrdup(text);
  c->fileinfo.filenm = filenm;
  c->fileinfo.lineno = line;
  made.push_back(c);
  return c;
}

class ChopCommands : public testing::Test {
 protected:
  void TearDown() override { free_made_commands(); }
};
class PrintCommands : public ChopCommands {};

std::vector<std::string> lines_of(const commands *c) {
  return std::vector<std::string>(c->command_lines, c->command_lines + c->ncommand_lines);
}

// Blanks may stand between the prefix characters, as in " @ - +echo", which sets all three flags.
// A prefix counts only before the command's first word, so "echo @-+" sets none, and
// $(MAKE_VERSION) or $(MAKEFLAGS) is not a reference to MAKE.
TEST_F(ChopCommands, LineFlagsFromPrefixesAndMakeReferences) {
  struct Case {
    const char *line;
    int flags;
  } cases[] = {
      {"echo hi", 0},
      {"@echo hi", RECIPE_SILENT},
      {"-rm x", RECIPE_NOERROR},
      {"+touch x", RECIPE_RECURSE},
      {" @ - +echo", RECIPE_SILENT | RECIPE_NOERROR | RECIPE_RECURSE},
      {"cd sub && $(MAKE) all", RECIPE_RECURSE},
      {"cd sub && ${MAKE}", RECIPE_RECURSE},
      {"@echo $(MAKE_VERSION)", RECIPE_SILENT},
      {"echo $(MAKEFLAGS)", 0},
      {"echo @-+", 0},
  };
  for (const Case &c : cases) {
    commands *cmds = make_commands(c.line);
    chop_commands(cmds);
    ASSERT_EQ(cmds->ncommand_lines, 1u) << c.line;
    EXPECT_EQ(cmds->lines_flags[0], c.flags) << c.line;
    // The masked value is RECIPE_RECURSE itself, so any_recurse has to be 1 here and not merely
    // nonzero.
    EXPECT_EQ(cmds->any_recurse, c.flags & RECIPE_RECURSE) << c.line;
  }
}

// An odd number of backslashes before a newline escapes it and an even number does not. With the
// C++ escapes undone, "a", two backslashes and a newline split, while three backslashes keep "b"
// on the same line. A final newline adds no empty line, but an empty line in the middle is kept.
TEST_F(ChopCommands, SplitsAtUnescapedNewlines) {
  struct Case {
    const char *text;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\nb\nc", {"a", "b", "c"}},
      {"a\n", {"a"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a \\\n b\nc", {"a \\\n b", "c"}},
      {"a\\\\\nb", {"a\\\\", "b"}},
      {"a\\\\\\\nb", {"a\\\\\\\nb"}},
      {"1\n2\n3\n4\n5\n6\n7\n8", {"1", "2", "3", "4", "5", "6", "7", "8"}},
      {"", {}},
  };
  for (const Case &c : cases) {
    commands *cmds = make_commands(c.text);
    chop_commands(cmds);
    EXPECT_EQ(lines_of(cmds), c.lines) << c.text;
  }
}

// The same array pointer after the second call shows that the recipe was not split again, which
// would have put a new array in place of the first.
TEST_F(ChopCommands, SplitsOnceAndIgnoresNull) {
  chop_commands(nullptr);
  commands *cmds = make_commands("a\nb");
  chop_commands(cmds);
  char **first = cmds->command_lines;
  chop_commands(cmds);
  EXPECT_EQ(cmds->command_lines, first);
  EXPECT_EQ(cmds->ncommand_lines, 2u);
}

// In this mode the inner newline stays in the single line and only the final one is dropped. Flags
// come from the first prefix alone, so the "+" before the second echo does not set RECIPE_RECURSE.
TEST_F(ChopCommands, OneShellKeepsTheWholeRecipe) {
  one_shell = 1;
  commands *cmds = make_commands("@echo a\n+echo b\n");
  chop_commands(cmds);
  // The switch is global and has to be cleared before the test ends, or later tests would split
  // nothing.
  one_shell = 0;
  EXPECT_EQ(lines_of(cmds), std::vector<std::string>({"@echo a\n+echo b"}));
  EXPECT_EQ(cmds->lines_flags[0], RECIPE_SILENT);
}

// The recipes are printed without being split first. The prefix is added to each line in front of
// what the line already holds, so "\techo b" comes out with two tabs. A null file name selects the
// built-in heading.
TEST_F(PrintCommands, ListsEachLineWithTheRecipePrefix) {
  CaptureStdout();
  print_commands(make_commands("echo a\n\techo b", "Makefile", 7));
  print_commands(make_commands("$(CC) -c $<", nullptr, 0));
  cmd_prefix = '>';
  print_commands(make_commands("x"));
  cmd_prefix = '\t';
  EXPECT_EQ(GetCapturedStdout(),
            "#  recipe to execute (from `Makefile', line 7):\n\techo a\n\t\techo b\n"
            "#  recipe to execute (built-in):\n\t$(CC) -c $<\n"
            "#  recipe to execute (from `Makefile', line 3):\n>x\n");
}

class AutomaticVariablesTest : public VariablesTest {
 protected:
  // The string cache has to be ready before a test enters files, since enter() passes names
  // through strcache_add. The globals are reset because tests below set them, and a pointer left
  // from an earlier test would change the stem or $<.
  void SetUp() override {
    VariablesTest::SetUp();
    strcache_init();
    init_hash_files();
    suffix_file = nullptr;
    default_file = nullptr;
    always_make_flag = 0;
  }
  void TearDown() override {
    free_made_commands();
    VariablesTest::TearDown();
  }

  static file *enter(const char *name) { return enter_file(strcache_add(name)); }

  // Appends a prerequisite link to `f`.
  static dep *add_dep(file *f, const char *name, bool order_only = false, bool changed = false) {
    // Zeroed memory leaves `next` null, which ends the list, and need_2nd_expansion off unless a
    // test sets it.
    dep *d = static_cast<dep *>(xcalloc(sizeof(dep)));
    d->file = enter(name);
    d->ignore_mtime = order_only;
    d->changed = changed;
    // Following the address of each link lets an empty list and a filled one be handled alike.
    // Adding at the end matters because $< and the lists depend on prerequisite order.
    dep **tail = &f->deps;
    while (*tail) tail = &(*tail)->next;
    *tail = d;
    return d;
  }

  // The value of automatic variable `name` in `f`'s own set.
  static std::string value(file *f, const char *name) {
    // Only the file's own set is searched, so a value from an outer scope cannot pass for one set
    // here, and "<undefined>" stays distinct from an empty value.
    variable *v = lookup_variable_in_set(name, strlen(name), f->variables->set);
    return v ? v->value : "<undefined>";
  }

  static void set_vars(file *f) {
    initialize_file_variables(f, 0);
    set_file_variables(f);
  }
};

// The links are a, b, a and order-only c, with both a's changed. $+ keeps the repeated a, while $^
// and $? list it once; c appears only in $|.
TEST_F(AutomaticVariablesTest, PrerequisiteLists) {
  file *t = enter("t");
  add_dep(t, "a", false, true);
  add_dep(t, "b");
  add_dep(t, "a", false, true);
  add_dep(t, "c", true);
  set_vars(t);
  EXPECT_EQ(value(t, "@"), "t");
  EXPECT_EQ(value(t, "%"), "");
  EXPECT_EQ(value(t, "<"), "a");
  EXPECT_EQ(value(t, "+"), "a b a");
  EXPECT_EQ(value(t, "^"), "a b");
  EXPECT_EQ(value(t, "?"), "a");
  EXPECT_EQ(value(t, "|"), "c");
  EXPECT_EQ(value(t, "*"), "");
}

// The later normal link to x takes it out of $| and puts it in $^, at the place of its first link.
// $< still passes over that order-only first link and gives y.
TEST_F(AutomaticVariablesTest, NormalAndOrderOnlyCountsAsNormal) {
  file *t = enter("t");
  add_dep(t, "x", true);
  add_dep(t, "y");
  add_dep(t, "x");
  set_vars(t);
  EXPECT_EQ(value(t, "<"), "y");
  EXPECT_EQ(value(t, "^"), "x y");
  EXPECT_EQ(value(t, "|"), "");
}

TEST_F(AutomaticVariablesTest, AlwaysMakeListsEveryPrerequisiteAsChanged) {
  file *t = enter("t");
  add_dep(t, "a");
  add_dep(t, "b", false, true);
  always_make_flag = 1;
  set_vars(t);
  always_make_flag = 0;
  EXPECT_EQ(value(t, "?"), "a b");
}

// The pending prerequisite is dropped from the lists, yet $< comes out empty instead of moving on
// to b.
TEST_F(AutomaticVariablesTest, SecondExpansionPendingIsLeftOut) {
  file *t = enter("t");
  dep *d = add_dep(t, "a");
  d->need_2nd_expansion = 1;
  d->name = "$$(x)";
  add_dep(t, "b");
  set_vars(t);
  EXPECT_EQ(value(t, "<"), "");
  EXPECT_EQ(value(t, "^"), "b");
  EXPECT_EQ(value(t, "+"), "b");
}

// In the lists a member is shown by its member name, y.o, but $< keeps the whole lib.a(y.o).
TEST_F(AutomaticVariablesTest, ArchiveMembers) {
  file *t = enter("lib.a(x.o)");
  add_dep(t, "lib.a(y.o)");
  add_dep(t, "z.o");
  set_vars(t);
  EXPECT_EQ(value(t, "@"), "lib.a");
  EXPECT_EQ(value(t, "%"), "x.o");
  EXPECT_EQ(value(t, "^"), "y.o z.o");
  EXPECT_EQ(value(t, "<"), "lib.a(y.o)");
}

// The ".o" found in the suffix list is cut from "foo.o", and the result is also stored in the
// file's stem. A stem already present wins, so "bar.o" yields "given" and not "bar".
TEST_F(AutomaticVariablesTest, StemFromSuffixes) {
  suffix_file = enter(".SUFFIXES");
  add_dep(suffix_file, ".c");
  add_dep(suffix_file, ".o");
  file *foo = enter("foo.o");
  set_vars(foo);
  EXPECT_EQ(value(foo, "*"), "foo");
  EXPECT_STREQ(foo->stem, "foo");

  file *bare = enter(".o");  // a suffix as long as the name gives no stem
  set_vars(bare);
  EXPECT_EQ(value(bare, "*"), "");

  file *stemmed = enter("bar.o");
  stemmed->stem = strcache_add("given");
  set_vars(stemmed);
  EXPECT_EQ(value(stemmed, "*"), "given");
}

TEST_F(AutomaticVariablesTest, DefaultRecipeTakesTheTargetAsFirstPrerequisite) {
  default_file = enter(".DEFAULT");
  default_file->cmds = make_commands("echo $<");
  file *t = enter("t");
  // Both files hold the same recipe pointer, which is how t counts as using the default recipe. It
  // is in `made` once, so it is freed once.
  t->cmds = default_file->cmds;
  add_dep(t, "p");
  set_vars(t);
  EXPECT_EQ(value(t, "<"), "t");
}

}  // namespace
