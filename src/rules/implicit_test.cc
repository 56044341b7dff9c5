// Implicit rule search on an in-memory file system: which rule is chosen, chains through
// intermediate files, terminal rules, and the names a failed search marks impossible.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/fake_fs.h"
#include "core/strcache.h"
#include "core/test_support.h"
#include "files/file.h"
#include "jobs/commands.h"
#include "rules/rule.h"
#include "search/dir.h"

namespace {

using namespace testsupport;

class ImplicitTest : public testing::Test {
 protected:
  void SetUp() override {
    fresh_search_tables();
    // Earlier rules stay reachable: the leak checker has nothing to report.
    static auto *old_rules = new std::vector<struct rule *>;
    if (pattern_rules != nullptr) old_rules->push_back(pattern_rules);
    forget_pattern_rules();
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    root_ = std::string("/") + info->name();
  }

  // A path under this test's own directory. The directory cache remembers what it
  // saw: files must be in place before the first search looks.
  std::string at(const char *name) const { return root_ + "/" + name; }
  void touch(const char *name, long seconds = 100) { fs_.files[at(name)] = seconds; }

  static void rule(const char *target, const char *deps, const char *recipe, int terminal = 0) {
    struct pspec p = {target, deps, recipe};
    install_pattern_rule(&p, terminal);
    count_implicit_rule_limits();
  }

  // Runs the search for the file `name` under this test's directory.
  struct file *search(const char *name, int *found) {
    struct file *f = enter_file(strcache_add(at(name).c_str()));
    *found = try_implicit_rule(f, 0);
    return f;
  }

  static std::vector<std::string> prereqs(const struct file *f) {
    std::vector<std::string> names;
    for (const struct dep *d = f->deps; d != nullptr; d = d->next) names.push_back(dep_name(d));
    return names;
  }

  fake_fs fs_;
  std::string root_;
};

TEST_F(ImplicitTest, TheFirstRuleWhosePrerequisitesExistIsChosen) {
  rule("%.o", "%.c", "cc");
  rule("%.o", "%.s", "as");
  touch("x.s");
  touch("y.c");
  touch("y.s");
  int found;
  struct file *f = search("x.o", &found);
  ASSERT_TRUE(found);
  EXPECT_EQ(prereqs(f), std::vector<std::string>{at("x.s")});
  EXPECT_STREQ(f->cmds->commands, "as");
  EXPECT_EQ(std::string(f->stem), at("x"));
  EXPECT_TRUE(f->is_target);

  f = search("y.o", &found);
  ASSERT_TRUE(found);
  EXPECT_STREQ(f->cmds->commands, "cc");  // both could: the earlier rule
}

TEST_F(ImplicitTest, TheRuleWithTheShorterStemWins) {
  rule("%.o", "%.c", "any");
  rule("lib%.o", "lib%.c", "lib");
  touch("libz.c");
  int found;
  struct file *f = search("libz.o", &found);
  ASSERT_TRUE(found);
  EXPECT_STREQ(f->cmds->commands, "lib");
  EXPECT_EQ(std::string(f->stem), at("z"));
}

TEST_F(ImplicitTest, AChainMakesItsMiddleFileIntermediate) {
  rule("%.o", "%.c", "cc");
  rule("%.c", "%.y", "yacc");
  touch("x.y");
  touch("w.c");
  touch("w.y");
  int found;
  struct file *f = search("x.o", &found);
  ASSERT_TRUE(found);
  ASSERT_EQ(prereqs(f), std::vector<std::string>{at("x.c")});
  struct file *mid = f->deps->file;
  EXPECT_TRUE(mid->intermediate);
  EXPECT_TRUE(mid->tried_implicit);
  EXPECT_STREQ(mid->cmds->commands, "yacc");
  EXPECT_EQ(prereqs(mid), std::vector<std::string>{at("x.y")});

  // A prerequisite that exists beats the longer way round.
  f = search("w.o", &found);
  ASSERT_TRUE(found);
  ASSERT_EQ(prereqs(f), std::vector<std::string>{at("w.c")});
  EXPECT_FALSE(f->deps->file->intermediate);
}

TEST_F(ImplicitTest, ATerminalRuleTakesOnlyExistingPrerequisites) {
  rule("%.o", "%.c", "cc", 1);
  rule("%.c", "%.y", "yacc");
  touch("x.y");
  touch("v.c");
  int found;
  search("x.o", &found);
  EXPECT_FALSE(found);
  search("v.o", &found);
  EXPECT_TRUE(found);
}

TEST_F(ImplicitTest, AFailedSearchMarksTheNamesItTriedImpossible) {
  rule("%.o", "%.c", "cc");
  rule("%.c", "%.y", "yacc");
  touch("other");
  int found;
  struct file *f = search("x.o", &found);
  EXPECT_FALSE(found);
  EXPECT_EQ(f->deps, nullptr);
  EXPECT_EQ(f->cmds, nullptr);
  EXPECT_TRUE(file_impossible_p(at("x.c").c_str()));
  EXPECT_TRUE(file_impossible_p(at("x.y").c_str()));
  EXPECT_FALSE(file_exists_p(at("x.c").c_str()));
  EXPECT_FALSE(file_impossible_p(at("other").c_str()));
  // The directory was listed once, however many names were asked about.
  EXPECT_EQ(fs_.opendir_calls[root_], 1);
}

}  // namespace
