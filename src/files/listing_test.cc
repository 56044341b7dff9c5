// Tests of the file listing of -p and of the removal of intermediate files.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/debug.h"
#include "core/hash.h"
#include "core/strcache.h"
#include "core/test_support.h"
#include "driver/switches.h"
#include "files/file.h"
#include "jobs/commands.h"

namespace {

using namespace testsupport;

// Builds file-table records by hand, captures what the listing and removal functions print, and
// compares it with the expected text. The base fixture gives each test a new file table and a
// fixed time zone; the derived one adds a scratch directory and clears the mode flags, so that
// remove_intermediates can work on real files. A record is reached again by its name, which lets a
// test create a file first and adjust its flags afterwards.
class ListingTest : public testing::Test {
 protected:
  void SetUp() override {
    strcache_init();
    fresh_file_table();
    // Dates are printed through localtime, so the zone must be fixed; otherwise the expected
    // 1970-01-01 00:00:00.5 would shift with the machine's own zone. tzset then makes the C
    // library take up the new value.
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  static struct file *enter(const char *name) { return enter_file(strcache_add(name)); }
  // Appends a link to the file of the given name to *chain.
  static struct dep *add_link(struct dep **chain, const char *name, bool order_only = false) {
    struct dep *d = alloc_dep();
    d->file = enter(name);
    // This flag alone makes a link order-only; split_prereqs sets the same one for names after the
    // bar.
    d->ignore_mtime = order_only;
    while (*chain != nullptr) chain = &(*chain)->next;
    *chain = d;
    return d;
  }
};

// Normal and order-only links alternate in the chain, so the printer has to gather each kind: a.o,
// dir, b.o, dir2 comes out as " a.o b.o | dir dir2". The null chain still prints its newline,
// which is the second one expected.
TEST_F(ListingTest, PrereqsPutOrderOnlyAfterBar) {
  struct dep *deps = nullptr;
  add_link(&deps, "a.o");
  add_link(&deps, "dir", true);
  add_link(&deps, "b.o");
  add_link(&deps, "dir2", true);
  CaptureStdout();
  print_prereqs(deps);
  print_prereqs(nullptr);
  EXPECT_EQ(GetCapturedStdout(), " a.o b.o | dir dir2\n\n");
  free_dep_chain(deps);
}

// Sets many properties on one record, so that a single comparison fixes both the wording of the
// lines and their order.
TEST_F(ListingTest, FileEntryListsFlagsAndState) {
  struct file *f = enter("prog");
  f->is_target = 1;
  f->phony = 1;
  f->precious = 1;
  f->tried_implicit = 1;
  f->stem = strcache_add("pr");
  f->intermediate = 1;
  add_link(&f->also_make, "prog.h");
  add_link(&f->deps, "main.o");
  // Zero seconds plus 500000000 ns is half a second after the epoch; the printed fraction loses
  // its trailing zeros and becomes .5.
  f->last_mtime = file_timestamp_cons(nullptr, 0, 500000000);
  f->updated = 1;
  f->update_status = 0;
  f->command_state = cs_finished;
  CaptureStdout();
  print_file(f);
  EXPECT_EQ(GetCapturedStdout(),
            "\n"
            "prog: main.o\n"
            "#  Precious file (prerequisite of .PRECIOUS).\n"
            "#  Phony target (prerequisite of .PHONY).\n"
            "#  Implicit rule search has been done.\n"
            "#  Implicit/static pattern stem: `pr'\n"
            "#  File is an intermediate prerequisite.\n"
            "#  Also makes: prog.h\n"
            "#  Last modified 1970-01-01 00:00:00.5\n"
            "#  File has been updated.\n"
            "#  Successfully updated.\n");
}

// The record is not a target, so its entry starts with "# Not a target:". Status -1 adds no status
// line at all, while 2 and 0 add the failed and the successful one.
TEST_F(ListingTest, NonTargetAndTimeStates) {
  struct Case {
    file_timestamp mtime;
    short status;
    const char *mtime_line;
    const char *status_line;
  } cases[] = {
      {MTIME_UNKNOWN, -1, "#  Modification time never checked.\n", ""},
      {MTIME_NONEXISTENT, 2, "#  File does not exist.\n", "#  Failed to be updated.\n"},
      {MTIME_OLD, 0, "#  File is very old.\n", "#  Successfully updated.\n"},
  };
  for (const Case &c : cases) {
    // Entering the name again must not add a second entry, since the expected text holds just one
    // on each pass. Both varying fields are overwritten before printing.
    struct file *f = enter("x.c");
    f->last_mtime = c.mtime;
    f->update_status = c.status;
    CaptureStdout();
    print_file(f);
    EXPECT_EQ(GetCapturedStdout(), std::string("\n# Not a target:\nx.c:\n"
                                               "#  Implicit rule search has not been done.\n") +
                                       c.mtime_line + "#  File has not been updated.\n" +
                                       c.status_line);
  }
}

// Only the line in question is searched for, so other changes to the listing don't disturb this
// test. Each print needs its own capture, because reading the captured text ends it.
TEST_F(ListingTest, RunningStatesAreFlagged) {
  struct file *f = enter("t");
  f->is_target = 1;
  f->command_state = cs_running;
  CaptureStdout();
  print_file(f);
  std::string out = GetCapturedStdout();
  EXPECT_NE(out.find("#  Recipe currently running (THIS IS A BUG).\n"), std::string::npos);
  f->command_state = cs_deps_running;
  CaptureStdout();
  print_file(f);
  out = GetCapturedStdout();
  EXPECT_NE(out.find("#  Dependencies recipe running (THIS IS A BUG).\n"), std::string::npos);
}

TEST_F(ListingTest, InvalidStatusAborts) {
  struct file *f = enter("t");
  f->update_status = 3;  // none of -1, 0, 1, 2
  // The death test runs the statement in a child process, so the abort doesn't end the test
  // program. The empty pattern accepts whatever is written to stderr.
  EXPECT_DEATH(print_file(f), "");
}

TEST_F(ListingTest, DoubleColonEntriesEachPrinted) {
  struct file *first = enter("dc");
  // A record whose double_colon points to itself heads a :: chain. It must be set before the name
  // is entered again, so that the second call adds an entry instead of returning this one.
  first->double_colon = first;
  first->is_target = 1;
  struct file *second = enter("dc");
  second->is_target = 1;
  add_link(&second->deps, "b");
  CaptureStdout();
  print_file(first);
  std::string out = GetCapturedStdout();
  size_t one = out.find("\ndc::\n");
  size_t two = out.find("\ndc:: b\n");
  EXPECT_NE(one, std::string::npos);
  EXPECT_NE(two, std::string::npos);
  // One call on the head prints the whole chain, in the order in which the entries were made.
  EXPECT_LT(one, two);
}

TEST_F(ListingTest, DataBaseHasHeadingAndStats) {
  enter("only");
  CaptureStdout();
  print_file_data_base();
  std::string out = GetCapturedStdout();
  // Ten characters are exactly the heading: a newline, the seven of "# Files", and two newlines.
  EXPECT_EQ(out.substr(0, 10), "\n# Files\n\n");
  EXPECT_NE(out.find("\n# Not a target:\nonly:\n"), std::string::npos);
  // One record in 1024 slots is a load of 0% in whole numbers. The text stops before the collision
  // count, which is left unchecked.
  EXPECT_NE(out.find("\n# files hash-table stats:\n# Load=1/1024=0%, Rehash=0, Collisions="),
            std::string::npos);
  EXPECT_NE(out.back(), '\n');
}

TEST_F(ListingTest, VerifyReportsNamesNotInterned) {
  struct file *f = enter("ok");
  // An array outside the string cache. Line for line the same text passes once it comes from
  // strcache_add, so the check is about where the string is stored and not about what it says.
  static char loose[] = "loose";
  f->stem = loose;
  CaptureStderr();
  verify_file_data_base();
  EXPECT_EQ(GetCapturedStderr(), "make: ok: Field 'stem' not cached: loose\n\n");
  f->stem = strcache_add("loose");
  CaptureStderr();
  verify_file_data_base();
  EXPECT_EQ(GetCapturedStderr(), "");
}

// Removal of intermediate files, in a scratch directory.
class RemoveIntermediatesTest : public ListingTest {
 protected:
  void SetUp() override {
    ListingTest::SetUp();
    // The tests use relative names, so their files are created and removed in this directory. If
    // the assertion fails, the test body is not run.
    ASSERT_TRUE(scratch_.enter("/tmp/zuq-rmXXXXXX"));
    // These globals outlive a test and each changes what remove_intermediates deletes or prints,
    // so a leftover value would alter the next result.
    question_flag = touch_flag = just_print_flag = silent_flag = 0;
    all_secondary = 0;
    db_level = 0;
  }
  void TearDown() override {
    ASSERT_TRUE(scratch_.leave());
    // The other mode flags are not reset here because the test that sets them puts each one back
    // itself.
    just_print_flag = silent_flag = 0;
    db_level = 0;
  }
  // An intermediate file that exists and was considered.
  static struct file *made(const char *name) {
    FILE *fp = fopen(name, "w");
    fclose(fp);
    struct file *f = enter(name);
    f->intermediate = 1;
    // A status other than -1 is what counts as considered; the file "never" below is set back to
    // -1 and survives.
    f->update_status = 0;
    return f;
  }
  static bool exists(const char *name) { return access(name, F_OK) == 0; }
  scratch_dir scratch_;
};

// Starting from the removable a.c, the records vary the conditions for removal. Status -1,
// precious, secondary and cmd_target each keep a file on disk.
TEST_F(RemoveIntermediatesTest, RemovesConsideredIntermediatesOnly) {
  made("a.c");
  made("never")->update_status = -1;
  made("keep")->precious = 1;
  made("quiet")->precious = 1;
  // Precious alone would keep this file, as it does "keep". With dontcare also set it is removed,
  // but its name is left out of the echoed rm command.
  lookup_file("quiet")->dontcare = 1;
  made("sec")->secondary = 1;
  made("goal")->cmd_target = 1;
  enter("gone")->intermediate = 1;  // considered but missing: silently skipped
  lookup_file("gone")->update_status = 0;
  CaptureStdout();
  CaptureStderr();
  remove_intermediates(0);
  EXPECT_EQ(GetCapturedStdout(), "rm a.c\n");
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_FALSE(exists("a.c"));
  EXPECT_FALSE(exists("quiet"));
  EXPECT_TRUE(exists("never"));
  EXPECT_TRUE(exists("keep"));
  EXPECT_TRUE(exists("sec"));
  EXPECT_TRUE(exists("goal"));
}

TEST_F(RemoveIntermediatesTest, JustPrintEchoesButKeeps) {
  made("a.c");
  made("b.c");
  just_print_flag = 1;
  CaptureStdout();
  remove_intermediates(0);
  std::string out = GetCapturedStdout();
  // The names are collected behind a single rm. Either order is accepted, so the test doesn't
  // depend on how the table is walked.
  EXPECT_TRUE(out == "rm a.c b.c\n" || out == "rm b.c a.c\n") << out;
  EXPECT_TRUE(exists("a.c"));
  CaptureStdout();
  CaptureStderr();
  remove_intermediates(1);  // on a signal with -n nothing happens at all
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(GetCapturedStderr(), "");
}

// With silent_flag set the rm line is gone, but the debug message still appears, and just once for
// two files.
TEST_F(RemoveIntermediatesTest, SilentStillTracesOnce) {
  made("a.c");
  made("b.c");
  silent_flag = 1;
  db_level = DEBUG_BASIC;
  CaptureStdout();
  remove_intermediates(0);
  EXPECT_EQ(GetCapturedStdout(), "Removing intermediate files...\n");
  EXPECT_FALSE(exists("a.c"));
  EXPECT_FALSE(exists("b.c"));
}

// The argument 1 stands for removal on a signal: each file is reported on stderr and no rm line
// goes to stdout.
TEST_F(RemoveIntermediatesTest, SignalReportsEachFile) {
  made("a.c");
  CaptureStdout();
  CaptureStderr();
  remove_intermediates(1);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(GetCapturedStderr(), "make: *** Deleting intermediate file `a.c'\n");
  EXPECT_FALSE(exists("a.c"));
}

TEST_F(RemoveIntermediatesTest, ModesThatKeepEverything) {
  made("a.c");
  int *flags[] = {&question_flag, &touch_flag, &all_secondary};
  // Each flag is cleared before the next is set, so every mode is tried alone. One file serves all
  // three passes, and its presence at the end shows that none of them deleted it.
  for (int *flag : flags) {
    *flag = 1;
    CaptureStdout();
    remove_intermediates(0);
    EXPECT_EQ(GetCapturedStdout(), "");
    *flag = 0;
  }
  EXPECT_TRUE(exists("a.c"));
}

}  // namespace
