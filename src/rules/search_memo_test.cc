// The memory of failed searches, on an in-memory file system: a replay marks the
// same names impossible as the search, and is refused for a leaf whose candidates are
// known, whether by its directory, by the file table, or only later in the run.
#include "rules/search_memo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/fake_fs.h"
#include "core/strcache.h"
#include "core/test_support.h"
#include "files/file.h"
#include "rules/rule.h"
#include "search/dir.h"

namespace {

using namespace testsupport;

class SearchMemoTest : public testing::Test {
 protected:
  void SetUp() override {
    fresh_search_tables();
    // A match-anything rule and a chain behind it, as the built-in rules have, and a rule
    // whose candidates are names the others mark impossible. Installed once: the rules
    // stay for every case of the suite.
    static struct rule *installed = nullptr;
    if (installed == nullptr || pattern_rules != installed) {
      forget_pattern_rules();
      rule("%", "%.c", "link");
      rule("%.c", "%.y", "yacc");
      rule("%.h", "%.d.c", "gen");
      installed = pattern_rules;
    }
    root_ = std::string("/memo_") + testing::UnitTest::GetInstance()->current_test_info()->name();
    // Records are made only where a directory holds enough names to repay them, and
    // not at the first search there.
    for (int i = 0; i < 60; ++i) touch("pad" + std::to_string(i));
  }

  // The first search in the directory, which is never recorded.
  void first_search() { EXPECT_FALSE(search("first")); }

  std::string at(const std::string &name) const { return root_ + "/" + name; }
  void touch(const std::string &name) { fs_.files[at(name)] = 100; }

  static void rule(const char *target, const char *deps, const char *recipe) {
    struct pspec p = {target, deps, recipe};
    install_pattern_rule(&p, 0);
    count_implicit_rule_limits();
  }

  int search(const std::string &name) {
    struct file *f = enter_file(strcache_add(at(name).c_str()));
    return try_implicit_rule(f, 0);
  }

  bool impossible(const std::string &name) { return file_impossible_p(at(name).c_str()); }

  fake_fs fs_;
  std::string root_;
};

TEST_F(SearchMemoTest, ADirectoryOfFewNamesGetsNoRecord) {
  fs_.files.clear();
  root_ += "_few";
  for (const char *leaf : {"a.d", "b.d", "c.d", "d.d"}) touch(leaf);
  unsigned long before = memo_replays();
  for (const char *leaf : {"a.d", "b.d", "c.d", "d.d"}) EXPECT_FALSE(search(leaf));
  EXPECT_EQ(memo_replays(), before);
  EXPECT_TRUE(impossible("d.d.y"));
}

TEST_F(SearchMemoTest, AReplayMarksTheNamesTheSearchWould) {
  for (const char *leaf : {"a.d", "bb.d", "ccc.d"}) touch(leaf);
  first_search();
  unsigned long before = memo_replays();
  EXPECT_FALSE(search("a.d"));
  EXPECT_FALSE(search("bb.d"));
  EXPECT_FALSE(search("ccc.d"));
  EXPECT_EQ(memo_replays() - before, 2u);
  for (const char *leaf : {"a.d", "bb.d", "ccc.d"}) {
    EXPECT_TRUE(impossible(std::string(leaf) + ".c")) << leaf;
    EXPECT_TRUE(impossible(std::string(leaf) + ".y")) << leaf;
    EXPECT_FALSE(impossible(leaf)) << leaf;
  }
  EXPECT_FALSE(impossible("dd.d.c"));  // no search asked about it
}

TEST_F(SearchMemoTest, ALeafWhoseCandidateIsInItsDirectoryIsSearched) {
  touch("a.d");
  touch("b.d");
  touch("b.d.y");  // b.d can be made: b.d.y -> b.d.c -> b.d
  first_search();
  EXPECT_FALSE(search("a.d"));
  unsigned long before = memo_replays();
  EXPECT_TRUE(search("b.d"));
  EXPECT_EQ(memo_replays(), before);
}

TEST_F(SearchMemoTest, ANameEnteredAfterTheRecordIsSeen) {
  touch("a.d");
  touch("b.d");
  touch("c.d");
  first_search();
  EXPECT_FALSE(search("a.d"));
  EXPECT_FALSE(search("b.d"));  // replayed
  // A target of the makefile, as an $(eval) in a recipe would add it.
  enter_file(strcache_add(at("c.d.c").c_str()));
  unsigned long before = memo_replays();
  EXPECT_TRUE(search("c.d"));
  EXPECT_EQ(memo_replays(), before);
}

TEST_F(SearchMemoTest, ANameAReplayMadeImpossibleIsSeenByLaterSearches) {
  // Replaying b.d marks b.d.c impossible; b.h, whose candidate b.d.c is, must not be
  // answered as if b.d.c were unknown: its search rejects b.d.c at once, where e.h's went
  // on to a nested search.
  for (const char *leaf : {"a.d", "b.d", "b.h", "e.h", "f.h"}) touch(leaf);
  first_search();
  EXPECT_FALSE(search("a.d"));  // recorded
  EXPECT_FALSE(search("e.h"));  // recorded, before b.d.c is impossible
  unsigned long before = memo_replays();
  EXPECT_FALSE(search("b.d"));  // replayed: b.d.c impossible
  EXPECT_EQ(memo_replays(), before + 1);
  EXPECT_TRUE(impossible("b.d.c"));
  EXPECT_FALSE(search("b.h"));
  EXPECT_EQ(memo_replays(), before + 1);
  EXPECT_FALSE(search("f.h"));  // nothing known of f.d.c
  EXPECT_EQ(memo_replays(), before + 2);
}

TEST_F(SearchMemoTest, TheListingCountsTheNamesAReplayMarked) {
  touch("a.d");
  touch("b.d");
  first_search();
  EXPECT_FALSE(search("a.d"));
  EXPECT_FALSE(search("b.d"));
  CaptureStdout();
  print_dir_data_base();
  std::string out = GetCapturedStdout();
  // first.c, first.y (the first search's), a.d.c, a.d.y, b.d.c, b.d.y
  EXPECT_NE(out.find(root_ + " (device"), std::string::npos) << out;
  EXPECT_NE(out.find("62 files, 6 impossibilities"), std::string::npos) << out;
  EXPECT_TRUE(impossible("b.d.y"));
}

}  // namespace
