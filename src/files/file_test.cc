// Tests of the file table: look-up normalisation, double-colon chains, and the
// rehashing and merging of records.
#include "files/file.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/hash.h"
#include "core/strcache.h"
#include "core/test_support.h"
#include "jobs/commands.h"

namespace {

using namespace testsupport;

// The tests compare ht_fill with exact counts, such as 1 after one name, so each of them must
// start from a table that holds no other names.
class FileTest : public testing::Test {
 protected:
  void SetUp() override {
    strcache_init();
    fresh_file_table();
  }
  // Records merged away by a rehash leave the table: keep every record reachable.
  static struct file *enter(const char *name) {
    static auto *entered = new std::vector<struct file *>;  // never destroyed
    // enter_file keeps the pointer it is given as both name and hname, without copying the text,
    // so the name is interned first to outlive the caller's string.
    entered->push_back(enter_file(strcache_add(name)));
    return entered->back();
  }
  // A prerequisite link to the file of the given name.
  static struct dep *link(const char *name) {
    struct dep *d = alloc_dep();
    // The file pointer shares its storage with stem, so a link built here has to leave
    // need_2nd_expansion unset.
    d->file = enter(name);
    return d;
  }
};

// Only a leading "./" is dropped, so "foo/./bar" is a key of its own and "foo/" finds nothing.
// "./" stays whole because nothing follows it. ".//" is stripped down to an empty name, which
// lookup_file then turns into "./".
TEST_F(FileTest, LookupNormalisesLeadingDotSlash) {
  struct file *foo = enter("foo");
  struct file *dot = enter("./");
  struct file *root = enter("/");
  struct file *inner = enter("foo/./bar");
  struct Case {
    const char *name;
    struct file *expected;
  } cases[] = {
      {"foo", foo}, {"./foo", foo}, {"././foo", foo},     {".//foo", foo},   {"./", dot},
      {".//", dot}, {"/", root},    {"foo/./bar", inner}, {"foo/", nullptr},
  };
  for (const Case &c : cases) EXPECT_EQ(lookup_file(c.name), c.expected) << c.name;
}

TEST_F(FileTest, NewRecordStartsClear) {
  struct file *f = enter("x");
  EXPECT_STREQ(f->name, "x");
  EXPECT_EQ(f->name, f->hname);
  EXPECT_EQ(f->update_status, -1);
  EXPECT_EQ(f->command_state, cs_not_started);
  EXPECT_EQ(f->last_mtime, MTIME_UNKNOWN);
  // The check goes through file_rare_if because file_rare_of would create the part it asks about.
  EXPECT_EQ(file_rare_if(f), nullptr);  // made only when a record needs it
  EXPECT_EQ(followed_file(f), f);
  EXPECT_EQ(f->double_colon, nullptr);
}

TEST_F(FileTest, EnterReturnsExistingSingleColonRecord) {
  struct file *f = enter("a");
  EXPECT_EQ(enter("a"), f);
  EXPECT_EQ(files.ht_fill, 1u);
}

TEST_F(FileTest, EnterAppendsToDoubleColonChain) {
  struct file *first = enter("dc");
  // A non-null double_colon is what makes enter_file append a new record; without it the next two
  // calls would return first again.
  first->double_colon = first;  // as the reader does for the first :: rule
  struct file *second = enter("dc");
  struct file *third = enter("dc");
  ASSERT_NE(second, first);
  ASSERT_NE(third, second);
  EXPECT_EQ(second->double_colon, first);
  EXPECT_EQ(third->double_colon, first);
  EXPECT_EQ(first->prev, second);
  EXPECT_EQ(second->prev, third);
  EXPECT_EQ(third->prev, nullptr);
  ASSERT_NE(file_rare_if(first), nullptr);
  // The head's rare part remembers the tail, so appending needs no walk. Entering second sets
  // first->prev and last; entering third then sets second->prev and moves last on to third.
  EXPECT_EQ(file_rare_if(first)->last, third);
  EXPECT_EQ(file_rare_if(second), nullptr);
  // Only the head sits in the table; later entries are reached through prev, which is why the fill
  // count stays at 1.
  EXPECT_EQ(lookup_file("dc"), first);
  EXPECT_EQ(files.ht_fill, 1u);
}

// One probe (one counted look-up) whether the name is new or known; a double-colon
// name gives the first entry of its chain, as lookup_file does, not a new entry.
TEST_F(FileTest, LookupOrEnterProbesOnce) {
  struct file *dc = enter("dc");
  dc->double_colon = dc;
  unsigned long before = files.ht_lookups;
  // The slot found by the failed look-up is reused for the insertion, so entering a new name costs
  // no second probe.
  struct file *n = lookup_or_enter_file(strcache_add("new"));
  EXPECT_EQ(files.ht_lookups, before + 1);
  EXPECT_EQ(lookup_file("new"), n);
  EXPECT_STREQ(n->name, "new");
  EXPECT_EQ(n->update_status, -1);
  // The count is read again because the lookup_file call above may have added to it.
  before = files.ht_lookups;
  EXPECT_EQ(lookup_or_enter_file(strcache_add("new")), n);
  EXPECT_EQ(lookup_or_enter_file(strcache_add("dc")), dc);
  EXPECT_EQ(files.ht_lookups, before + 2);
  EXPECT_EQ(dc->prev, nullptr);
  // A name that begins with "./" goes through lookup_file first, and is entered only if that finds
  // nothing. Here it finds n, so the table still holds just "dc" and "new".
  EXPECT_EQ(lookup_or_enter_file(strcache_add("./new")), n);  // normalised like lookup_file
  EXPECT_EQ(files.ht_fill, 2u);
}

// rehash_file changes the key alone; name follows only in rename_file. renamed_away stays clear
// because it is set by a merge, and a free key needs none.
TEST_F(FileTest, RehashToFreeKeyKeepsName) {
  struct file *f = enter("f");
  rehash_file(f, strcache_add("x"));
  EXPECT_EQ(lookup_file("x"), f);
  EXPECT_EQ(lookup_file("f"), nullptr);
  EXPECT_STREQ(f->name, "f");
  EXPECT_STREQ(f->hname, "x");
  EXPECT_FALSE(f->renamed_away);
  EXPECT_EQ(followed_file(f), f);
}

TEST_F(FileTest, RenameChangesNameToo) {
  struct file *f = enter("f");
  rename_file(f, strcache_add("src/f"));
  EXPECT_EQ(lookup_file("src/f"), f);
  EXPECT_STREQ(f->name, "src/f");
}

TEST_F(FileTest, RehashToSameKeyDoesNothing) {
  struct file *f = enter("same");
  std::string copy = "same";
  // The copy has the same text at another address, so the pointer comparison fails and strcmp has
  // to detect the equality. Storing this pointer as the key would leave it dangling once the
  // string is gone.
  rehash_file(f, copy.c_str());
  EXPECT_EQ(lookup_file("same"), f);
  EXPECT_EQ(f->hname, strcache_add("same"));
}

TEST_F(FileTest, RehashChangesKeyOfWholeDoubleColonChain) {
  struct file *first = enter("dc");
  first->double_colon = first;
  struct file *second = enter("dc");
  rehash_file(first, strcache_add("dir/dc"));
  EXPECT_STREQ(first->hname, "dir/dc");
  EXPECT_STREQ(second->hname, "dir/dc");
  EXPECT_EQ(lookup_file("dir/dc"), first);
}

TEST_F(FileTest, MergeAppendsPrerequisitesAndKeepsNewerTime) {
  struct file *from = enter("from");
  struct file *to = enter("to");
  to->deps = link("t1");
  from->deps = link("f1");
  from->deps->next = link("f2");
  from->last_mtime = 1000;
  to->last_mtime = 500;
  // Unlike last_mtime, where the greater value wins, mtime_before_update is taken from the moved
  // record unconditionally: 7 replaces 9.
  from->mtime_before_update = 7;
  to->mtime_before_update = 9;
  from->phony = 1;
  from->precious = 1;
  from->secondary = 1;  // not merged
  from->is_target = 1;

  rehash_file(from, strcache_add("to"));
  EXPECT_TRUE(from->renamed_away);
  EXPECT_EQ(followed_file(from), to);
  EXPECT_EQ(lookup_file("to"), to);
  std::string names;
  // The moved record's chain is hooked on behind the survivor's last link, so the survivor's own
  // prerequisites come first and both records now share the links f1 and f2.
  for (struct dep *d = to->deps; d != nullptr; d = d->next)
    names += std::string(d->file->name) + " ";
  EXPECT_EQ(names, "t1 f1 f2 ");
  EXPECT_EQ(to->last_mtime, 1000u);
  EXPECT_EQ(to->mtime_before_update, 7u);
  EXPECT_TRUE(to->phony);
  EXPECT_TRUE(to->precious);
  EXPECT_TRUE(to->is_target);
  EXPECT_FALSE(to->secondary);
}

TEST_F(FileTest, MergeWithOlderTimeLeavesSurvivorsTime) {
  struct file *from = enter("from");
  struct file *to = enter("to");
  from->last_mtime = 100;
  to->last_mtime = 5000;
  rehash_file(from, strcache_add("to"));
  EXPECT_EQ(to->last_mtime, 5000u);
}

TEST_F(FileTest, MergeTakesRecipeWhenSurvivorHasNone) {
  struct commands cmds = {};
  struct file *from = enter("from");
  struct file *to = enter("to");
  from->cmds = &cmds;
  rehash_file(from, strcache_add("to"));
  EXPECT_EQ(to->cmds, &cmds);
}

TEST_F(FileTest, MergeOfTwoRecipesReportsConflict) {
  struct commands old_cmds = {}, new_cmds = {};
  old_cmds.fileinfo = {"Makefile", 3};
  new_cmds.fileinfo = {"Makefile", 9};
  struct file *from = enter("from");
  struct file *to = enter("to");
  // The recipes must be two distinct objects: when both records point to the same one, the merge
  // reports nothing.
  from->cmds = &new_cmds;
  to->cmds = &old_cmds;
  CaptureStderr();
  rehash_file(from, strcache_add("to"));
  EXPECT_EQ(GetCapturedStderr(),
            "Makefile:9: Recipe was specified for file `from' at Makefile:3,\n"
            "Makefile:9: but `from' is now considered the same file as `to'.\n"
            "Makefile:9: Recipe for `to' will be ignored in favor of the one for `from'.\n");
  // The survivor carries the recipe the last line names.
  EXPECT_EQ(to->cmds, &new_cmds);
}

TEST_F(FileTest, MergeWithImplicitRecipeNamesTheSearch) {
  struct commands old_cmds = {}, new_cmds = {};
  // old_cmds keeps a null filenm, which is what selects the implicit-search wording; only the
  // first line of the report depends on it.
  new_cmds.fileinfo = {"mk", 2};
  struct file *from = enter("from");
  struct file *to = enter("to");
  from->cmds = &new_cmds;
  to->cmds = &old_cmds;
  CaptureStderr();
  rehash_file(from, strcache_add("to"));
  std::string err = GetCapturedStderr();
  EXPECT_EQ(err.substr(0, err.find('\n')),
            "mk:2: Recipe for file `from' was found by implicit rule search,");
}

// The check needs is_target on the moved record; a name that is no target would merge into the
// chain without complaint.
TEST_F(FileTest, MergeSingleColonTargetIntoDoubleColonIsFatal) {
  DeathStyle style;
  EXPECT_EXIT(
      {
        struct file *to = enter("to");
        to->double_colon = to;
        struct file *from = enter("from");
        from->is_target = 1;
        rehash_file(from, strcache_add("to"));
      },
      testing::ExitedWithCode(2), "can't rename single-colon `from' to double-colon `to'");
}

TEST_F(FileTest, MergeDoubleColonIntoSingleColonTarget) {
  DeathStyle style;
  EXPECT_EXIT(
      {
        struct file *to = enter("to");
        to->is_target = 1;
        struct file *from = enter("from");
        from->double_colon = from;
        rehash_file(from, strcache_add("to"));
      },
      testing::ExitedWithCode(2), "can't rename double-colon `from' to single-colon `to'");
  // When the survivor is no target it takes the chain.
  struct file *to = enter("to");
  // The death test's statement runs in a child process, so its records never reach this table, and
  // both names are entered here afresh with is_target clear.
  struct file *from = enter("from");
  from->double_colon = from;
  rehash_file(from, strcache_add("to"));
  EXPECT_EQ(to->double_colon, from);
}

TEST_F(FileTest, RenamedRecordIsFollowedOnLaterRehash) {
  struct file *a = enter("a");
  struct file *b = enter("b");
  rehash_file(a, strcache_add("b"));
  ASSERT_EQ(followed_file(a), b);
  // a's key is now b's: rehashing a moves the survivor.
  rehash_file(a, strcache_add("c"));
  // The merge gave a the key "b", so the second rehash follows a to b, finds the keys equal, takes
  // b out of the table and puts it back under "c". If the keys differed, rehash_file would abort.
  EXPECT_EQ(lookup_file("c"), b);
  EXPECT_EQ(lookup_file("b"), nullptr);
}

TEST_F(FileTest, SetCommandStateReachesAlsoMake) {
  struct file *f = enter("y.tab.c");
  // The state is passed on through the links of also_make, one level deep, to each linked file.
  f->also_make = link("y.tab.h");
  set_command_state(f, cs_running);
  EXPECT_EQ(f->command_state, cs_running);
  EXPECT_EQ(lookup_file("y.tab.h")->command_state, cs_running);
}

}  // namespace
