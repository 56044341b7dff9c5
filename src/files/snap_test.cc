// Tests of prerequisite snapping: splitting and entering prerequisite lists,
// second expansion, and the special targets.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "core/hash.h"
#include "core/strcache.h"
#include "core/test_support.h"
#include "driver/switches.h"
#include "files/file.h"
#include "functions/function.h"
#include "jobs/commands.h"
#include "jobs/job.h"
#include "reader/rule_record.h"
#include "variables/environment.h"
#include "variables/variable.h"

namespace {

using namespace testsupport;

// Checks how prerequisite text becomes links to file records and how snap_deps then applies second
// expansion and the special targets. The helpers follow that path: split cuts text into links,
// special enters them as the prerequisites of a rule target, unexpanded makes a link that
// snap_deps still has to expand, and describe turns a chain back into text for comparison. The
// fixture renews the file table and clears the global modes before each test. Within a test
// snap_deps may run more than once, on records that keep their earlier marks.
class SnapTest : public testing::Test {
 protected:
  void SetUp() override {
    strcache_init();
    fresh_file_table();
    // A new fixture object is made for each test, so only a static can remember that the variable
    // set and function table are already set up in this process.
    static bool once = false;
    if (!once) {
      init_hash_global_variable_set();
      hash_init_function_table();
      once = true;
    }
    // snap_deps reads the first of these and can set all the others. None is cleared by snap_deps
    // itself, so a mode switched on in one test would still be on in the next.
    second_expansion = 0;
    all_secondary = 0;
    snapped_deps = 0;
    ignore_errors_flag = silent_flag = 0;
    not_parallel = 0;
    export_all_variables = 0;
  }
  // Other suites read makefile text after these run in the same process.
  void TearDown() override { snapped_deps = 0; }
  static struct file *enter(const char *name) { return enter_file(strcache_add(name)); }
  // "name" for normal links, "|name" for order-only ones, in chain order.
  static std::string describe(const struct dep *d) {
    std::string s;
    for (; d != nullptr; d = d->next) {
      if (!s.empty()) s += ' ';
      if (d->ignore_mtime) s += '|';
      // enter_prereqs clears name once file is set, so falling back to the file's name lets
      // describe handle a chain before and after entering.
      s += d->name ? d->name : d->file->name;
    }
    return s;
  }
  // describe, then free the chain.
  static std::string take(struct dep *d) {
    std::string s = describe(d);
    free_dep_chain(d);
    return s;
  }
  static struct dep *split(const char *text) {
    // split_prereqs takes a writable char pointer, so the constant text is copied first.
    std::string copy = text;
    return split_prereqs(copy.data());
  }
  // Makes special a rule target whose prerequisites are the given files.
  static struct file *special(const char *name, std::initializer_list<const char *> deps) {
    struct file *f = enter(name);
    // .IGNORE, .SILENT, .NOTPARALLEL and .EXPORT_ALL_VARIABLES count only when this is set;
    // snap_deps doesn't check it for the other special targets.
    f->is_target = 1;
    std::string text;
    // Two names give "foo bar ". An empty list gives empty text and so a null chain, which is how
    // a special target without prerequisites is made.
    for (const char *d : deps) text += std::string(d) + " ";
    f->deps = enter_prereqs(split(text.c_str()), nullptr);
    return f;
  }
  // A link awaiting second expansion, owning its text.
  static struct dep *unexpanded(const char *text) {
    struct dep *d = alloc_dep();
    // expand_deps passes this name to free, so it must be a heap copy and never a literal or a
    // cached string.
    d->name = xstrdup(text);
    d->need_2nd_expansion = 1;
    return d;
  }
};

// With nothing before the bar, the order-only chain is returned as the whole result; empty text
// gives a null chain, described as "".
TEST_F(SnapTest, SplitAtBarMarksOrderOnly) {
  EXPECT_EQ(take(split("a b | c d")), "a b |c |d");
  EXPECT_EQ(take(split("| x")), "|x");
  EXPECT_EQ(take(split("a b")), "a b");
  EXPECT_EQ(take(split("")), "");
}

// Only the first % of a name is replaced: with stem foo, x%y% becomes xfooy%. A name without %
// passes through unchanged.
TEST_F(SnapTest, EnterWithStemReplacesFirstPercent) {
  struct dep *d = enter_prereqs(split("%.c x%y% plain"), strcache_add("foo"));
  EXPECT_EQ(describe(d), "foo.c xfooy% plain");
  for (struct dep *l = d; l != nullptr; l = l->next) {
    EXPECT_EQ(l->name, nullptr);
    EXPECT_NE(l->file, nullptr);
    EXPECT_FALSE(l->staticpattern);
  }
  EXPECT_EQ(lookup_file("foo.c"), d->file);
  free_dep_chain(d);
}

// The names that become empty stand first and last, so unlinking has to work at the head of the
// chain as well as at its end.
TEST_F(SnapTest, EmptyStemDeletesPercentAndDropsEmptyNames) {
  struct dep *d = enter_prereqs(split("% a%b %"), strcache_add(""));
  EXPECT_EQ(take(d), "ab");
}

// An existing record is looked up before a new one is made, so lib.h keeps its identity while
// new.h is added to the table.
TEST_F(SnapTest, EnterWithoutStemFindsExistingRecords) {
  struct file *existing = enter("lib.h");
  struct dep *d = enter_prereqs(split("lib.h new.h"), nullptr);
  EXPECT_EQ(d->file, existing);
  EXPECT_EQ(d->next->file, lookup_file("new.h"));
  free_dep_chain(d);
}

// With second_expansion off, updating is cleared by the separate pass over the table; with it on,
// expand_deps does that.
TEST_F(SnapTest, SnapSetsFlagAndClearsUpdating) {
  struct file *f = enter("x");
  f->updating = 1;
  snap_deps();
  EXPECT_EQ(snapped_deps, 1);
  EXPECT_FALSE(f->updating);
}

TEST_F(SnapTest, PhonyPreciousIntermediateAndLowResolution) {
  special(".PHONY", {"clean"});
  special(".PRECIOUS", {"keep"});
  special(".INTERMEDIATE", {"mid"});
  special(".LOW_RESOLUTION_TIME", {"lowres"});
  snap_deps();
  // This name had no rule of its own; being marked phony also makes it a target and sets both its
  // times to nonexistent.
  struct file *clean = lookup_file("clean");
  EXPECT_TRUE(clean->phony);
  EXPECT_TRUE(clean->is_target);
  EXPECT_EQ(clean->last_mtime, MTIME_NONEXISTENT);
  EXPECT_EQ(clean->mtime_before_update, MTIME_NONEXISTENT);
  EXPECT_TRUE(lookup_file("keep")->precious);
  EXPECT_TRUE(lookup_file("mid")->intermediate);
  EXPECT_TRUE(lookup_file("lowres")->low_resolution_time);
  EXPECT_FALSE(lookup_file("keep")->phony);
}

TEST_F(SnapTest, MarksReachEveryDoubleColonEntry) {
  struct file *first = enter("dc");
  first->double_colon = first;
  struct file *second = enter("dc");
  // Two :: entries of .PRECIOUS, each with a prerequisite.
  struct file *p1 = enter(".PRECIOUS");
  // The lookup in snap_deps returns the first entry, and the walk along prev reaches the second
  // with its prerequisite "other". The same kind of walk leads from the first dc record to the
  // second.
  p1->double_colon = p1;
  p1->deps = enter_prereqs(split("dc"), nullptr);
  struct file *p2 = enter(".PRECIOUS");
  p2->deps = enter_prereqs(split("other"), nullptr);
  snap_deps();
  EXPECT_TRUE(first->precious);
  EXPECT_TRUE(second->precious);
  EXPECT_TRUE(lookup_file("other")->precious);
}

TEST_F(SnapTest, SecondaryWithAndWithoutPrerequisites) {
  special(".SECONDARY", {"s"});
  struct file *other = enter("other");
  snap_deps();
  EXPECT_TRUE(lookup_file("s")->secondary);
  EXPECT_TRUE(lookup_file("s")->intermediate);
  EXPECT_FALSE(other->intermediate);
  EXPECT_EQ(all_secondary, 0);

  // The old .SECONDARY record has a prerequisite and would again mark just that file. A new table
  // is needed to reach the branch for an empty list.
  fresh_file_table();
  other = enter("other");
  enter(".SECONDARY");  // only mentioned, never a rule target: same effect
  snap_deps();
  EXPECT_EQ(all_secondary, 1);
  EXPECT_TRUE(other->intermediate);
  // The empty form marks records as intermediate and records the rest in all_secondary, not in
  // each file's secondary flag.
  EXPECT_FALSE(other->secondary);
}

TEST_F(SnapTest, IgnoreAndSilentNeedARule) {
  enter(".IGNORE");  // named only as a prerequisite elsewhere
  enter(".SILENT");
  snap_deps();
  EXPECT_EQ(ignore_errors_flag, 0);
  EXPECT_EQ(silent_flag, 0);

  // These calls turn the records entered above into rule targets without prerequisites, which
  // switches the modes on for all recipes.
  special(".IGNORE", {});
  special(".SILENT", {});
  snap_deps();
  EXPECT_EQ(ignore_errors_flag, 1);
  EXPECT_EQ(silent_flag, 1);
}

TEST_F(SnapTest, IgnoreAndSilentWithPrerequisitesMarkRecipes) {
  special(".IGNORE", {"foo"});
  special(".SILENT", {"foo", "bar"});
  snap_deps();
  EXPECT_EQ(ignore_errors_flag, 0);
  EXPECT_EQ(silent_flag, 0);
  // The marks are combined with OR, so foo, which is in both lists, holds both bits while bar
  // holds one.
  EXPECT_EQ(lookup_file("foo")->command_flags, RECIPE_NOERROR | RECIPE_SILENT);
  EXPECT_EQ(lookup_file("bar")->command_flags, RECIPE_SILENT);
}

TEST_F(SnapTest, GlobalModeTargets) {
  enter(".NOTPARALLEL");
  snap_deps();
  EXPECT_EQ(not_parallel, 0);
  // The prerequisite has no influence: for .NOTPARALLEL only being a rule target matters.
  special(".NOTPARALLEL", {"ignored"});
  special(".EXPORT_ALL_VARIABLES", {});
  snap_deps();
  EXPECT_EQ(not_parallel, 1);
  EXPECT_EQ(export_all_variables, 1);
}

TEST_F(SnapTest, SecondExpansionUsesAutomaticVariables) {
  second_expansion = 1;
  struct file *foo = enter("foo");
  foo->is_target = 1;
  // While the list of foo is expanded, $@ is foo, so the text becomes foo.c. The link is then
  // replaced by a new one that has its file set and awaits no further expansion.
  foo->deps = unexpanded("$@.c");
  snap_deps();
  EXPECT_EQ(describe(foo->deps), "foo.c");
  EXPECT_EQ(foo->deps->file, lookup_file("foo.c"));
  EXPECT_FALSE(foo->deps->need_2nd_expansion);
}

TEST_F(SnapTest, SecondExpansionSplitsOrderOnlyAndDropsEmpty) {
  second_expansion = 1;
  struct file *t = enter("t");
  t->deps = unexpanded("x | y");
  struct file *e = enter("e");
  e->deps = unexpanded("$(nothing)");
  // The first link expands to nothing and is dropped, so the second moves up into its place; that
  // one yields just z.
  e->deps->next = unexpanded("$(nothing) z");
  snap_deps();
  EXPECT_EQ(describe(t->deps), "x |y");
  EXPECT_EQ(describe(e->deps), "z");
}

TEST_F(SnapTest, SecondExpansionOfStaticPatternUsesStem) {
  second_expansion = 1;
  const char *targets[] = {"a.o", "b.o"};
  for (const char *name : targets) {
    struct file *f = enter(name);
    f->is_target = 1;
    std::string stem(name, 1);
    f->stem = strcache_add(stem.c_str());
    // Each % is turned into $* before expansion, so for stem a the text is $(addsuffix .c,$*) and
    // gives a.c. $$^ shrinks to $^, which shows that the text is expanded once only.
    f->deps = unexpanded("$(addsuffix .c,%) $$^");
    f->deps->staticpattern = 1;
    // The link's stem is put on the file during expansion and is also passed to enter_prereqs.
    // Using two targets shows that one stem doesn't carry over to the other.
    f->deps->stem = f->stem;
  }
  snap_deps();
  EXPECT_EQ(describe(lookup_file("a.o")->deps), "a.c $^");
  EXPECT_EQ(describe(lookup_file("b.o")->deps), "b.c $^");
}

}  // namespace
