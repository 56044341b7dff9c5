// Tests of the goal loop and the update decision on in-memory graphs: the file
// system's time stamps and the running of recipes are fakes.
#include "remake/remake.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/debug.h"
#include "core/fs.h"
#include "core/hash.h"
#include "core/strcache.h"
#include "core/test_support.h"
#include "driver/run.h"
#include "driver/switches.h"
#include "jobs/commands.h"
#include "jobs/job.h"

namespace {

using namespace testsupport;

// The fake file system: modification seconds by path, and a count of stat calls.
std::map<std::string, long> disk;
// Keyed by the exact path asked for. Missing paths are counted too, so comparing the whole map
// shows both repeated stats and stats of unexpected names.
std::map<std::string, int> stat_calls;
// Recipes "run" by the fake executor, with the -n switch seen by each.
std::vector<std::string> ran;
// Runs parallel to ran: entry i is the value of just_print_flag at the moment recipe i was
// started, which may differ from its value after the run.
std::vector<int> ran_just_print;
std::set<std::string> failing;  // recipes that fail
// SetUp starts it at 1000 and each remake raises it first, so the first remade file gets 1001, the
// next 1002. That is later than the small times the tests write by hand, so a remade prerequisite
// counts as newer than its target.
long clock_now;                 // time given to a file a recipe remakes

// Stands in for stat behind remake_stat. A path in disk succeeds with its seconds and zero
// nanoseconds; any other path fails with ENOENT, as the real call does for a missing file.
int fake_stat(const char *path, struct stat *st) {
  ++stat_calls[path];
  auto it = disk.find(path);
  if (it == disk.end()) {
    errno = ENOENT;
    return -1;
  }
  // Clears the nanoseconds along with the rest, so two files given the same second compare as
  // equal.
  memset(st, 0, sizeof *st);
  st->st_mtim.tv_sec = it->second;
  return 0;
}

// Runs a recipe at once, as a serial job would: the file is remade unless -n or -q.
void fake_execute(struct file *file) {
  ran.push_back(file->name);
  ran_just_print.push_back(just_print_flag);
  // The file is put in the running state before notice_finished_file is called at the end, so
  // completion follows a start even though both happen within one call.
  set_command_state(file, cs_running);
  if (question_flag) {
    // Question mode reports status 1 and leaves disk alone, so the target keeps its old time.
    file->update_status = 1;
  } else if (failing.count(file->name)) {
    // A failed recipe gives status 2 and writes nothing to disk, so a missing target stays
    // missing.
    file->update_status = 2;
  } else {
    file->update_status = 0;
    // Under -n the status is still 0 but the time does not move. The goal loop then sees an
    // unchanged file, which is why an echoed recipe can end in -1 rather than 0.
    if (!just_print_flag) disk[file->name] = ++clock_now;
  }
  // Counted for failed and question-mode recipes too, and before the completion call, as the
  // replacement executor further down also does.
  ++commands_started;
  notice_finished_file(file);
}

// Resets the globals the update code reads, since tests in one process share them, and offers
// helpers that build a graph by hand. A test describes rules, fills disk, sets switches, then
// calls run and checks the status, the captured output and ran.
class RemakeTest : public testing::Test {
 protected:
  // The string cache comes first because enter interns names in it, and the file table is renewed
  // before .DEFAULT is entered, so that default_file belongs to the table the test uses.
  void SetUp() override {
    strcache_init();
    fresh_file_table();
    disk.clear();
    stat_calls.clear();
    ran.clear();
    ran_just_print.clear();
    failing.clear();
    clock_now = 1000;
    keep_going_flag = question_flag = touch_flag = just_print_flag = silent_flag = 0;
    always_make_flag = ignore_errors_flag = check_symlink_flag = 0;
    rebuilding_makefiles = 0;
    db_level = 0;
    commands_started = 0;
    clock_skew_detected = 0;
    default_file = enter(".DEFAULT");
    // Put back for every test because several tests install their own stat or executor and do not
    // restore them.
    remake_stat = fake_stat;
    remake_execute = fake_execute;
  }
  void TearDown() override { db_level = 0; }

  static struct file *enter(const char *name) { return enter_file(strcache_add(name)); }
  // An order-only link sets ignore_mtime: the prerequisite must be made if missing, but its time
  // does not make the target out of date.
  static struct dep *new_link(struct file *f, bool order_only = false) {
    struct dep *d = alloc_dep();
    d->file = f;
    d->ignore_mtime = order_only;
    return d;
  }
  static struct commands *recipe() {
    struct commands *c = static_cast<struct commands *>(xcalloc(sizeof(struct commands)));
    c->commands = xstrdup("build\n");
    c->fileinfo = {"Makefile", 1};
    return c;
  }
  // Records the rule "target: deps | order_only" with or without a recipe.
  static struct file *rule(const char *target, std::initializer_list<const char *> deps,
                           bool with_recipe = true,
                           std::initializer_list<const char *> order_only = {}) {
    // A name already entered as a prerequisite yields the same entry, so a test may write the rule
    // for t before the rule for its prerequisite p.
    struct file *f = enter(target);
    f->is_target = 1;
    if (with_recipe) f->cmds = recipe();
    // tail holds the address of the slot to fill next, which keeps the order of the list without a
    // special case for the first link. It carries over into the second loop, so order-only links
    // follow the normal ones.
    struct dep **tail = &f->deps;
    for (const char *d : deps) {
      *tail = new_link(enter(d));
      tail = &(*tail)->next;
    }
    for (const char *d : order_only) {
      *tail = new_link(enter(d), true);
      tail = &(*tail)->next;
    }
    return f;
  }
  static struct dep *goals(std::initializer_list<const char *> names) {
    struct dep *head = nullptr, **tail = &head;
    for (const char *n : names) {
      // Looks the name up before entering it: entering a double-colon name again creates a further
      // entry, as the double-colon test relies on, and the goal would then point at an entry
      // without a rule.
      struct file *f = lookup_file(n);
      *tail = new_link(f ? f : enter(n));
      tail = &(*tail)->next;
    }
    return head;
  }
  // Runs the goal loop, capturing both streams.
  int run(std::initializer_list<const char *> names) {
    struct dep *g = goals(names);
    CaptureStdout();
    CaptureStderr();
    // The tests read the result as -1 when no goal changed, 0 when one was remade, 1 when question
    // mode found work and 2 on failure.
    int status = update_goal_chain(g);
    out = GetCapturedStdout();
    err = GetCapturedStderr();
    // Only the links are released. The file entries stay in the table, so tests can inspect their
    // state afterwards.
    free_dep_chain(g);
    return status;
  }
  // Replaced by each run, so a test with two runs sees only the output of the latest.
  std::string out, err;
};

// t (300) is newer than a (200) and b (100), and a is newer than c (50), so nothing runs. The
// exact map also rules out a stat of any other path.
TEST_F(RemakeTest, UpToDateGoalStatsEachFileOnce) {
  rule("t", {"a", "b"});
  rule("a", {"c"});
  disk = {{"t", 300}, {"a", 200}, {"b", 100}, {"c", 50}};
  EXPECT_EQ(run({"t"}), -1);
  EXPECT_EQ(out, "make: `t' is up to date.\n");
  EXPECT_EQ(err, "");
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(stat_calls, (std::map<std::string, int>{{"t", 1}, {"a", 1}, {"b", 1}, {"c", 1}}));
}

TEST_F(RemakeTest, NothingToBeDoneForPhonyOrRecipelessGoals) {
  struct file *p = rule("all", {}, false);
  p->phony = 1;
  // With the stamp already known, cached_mtime returns it without calling f_mtime, so the phony
  // name is not looked up on disk.
  p->last_mtime = p->mtime_before_update = MTIME_NONEXISTENT;
  disk = {{"plain", 10}};
  EXPECT_EQ(run({"all", "plain"}), -1);
  EXPECT_EQ(out, "make: Nothing to be done for `all'.\nmake: Nothing to be done for `plain'.\n");
}

TEST_F(RemakeTest, SilentAndQuestionSuppressNotices) {
  rule("t", {});
  disk = {{"t", 5}};
  silent_flag = 1;
  EXPECT_EQ(run({"t"}), -1);
  EXPECT_EQ(out, "");
  silent_flag = 0;
  // The first run left its results in the entry for t. A new table makes the second run decide
  // afresh, while disk still holds t at 5.
  fresh_file_table();
  rule("t", {});
  question_flag = 1;
  EXPECT_EQ(run({"t"}), -1);
  EXPECT_EQ(out, "");
}

// p (200) is later than t (100), so t runs once and its time becomes 1001; the changed time is
// what turns the result into 0.
TEST_F(RemakeTest, NewerPrerequisiteRemakesTarget) {
  rule("t", {"p"});
  disk = {{"t", 100}, {"p", 200}};
  EXPECT_EQ(run({"t"}), 0);
  EXPECT_EQ(ran, std::vector<std::string>{"t"});
  EXPECT_EQ(out, "");
}

// The executor reports success but leaves disk alone, so t is still at 100 afterwards. The result
// depends on the time having moved, not on a recipe having run.
TEST_F(RemakeTest, RecipeLeavingTimeUnchangedGivesMinusOne) {
  struct file *t = rule("t", {"p"});
  disk = {{"t", 100}, {"p", 200}};
  remake_execute = [](struct file *file) {
    ran.push_back(file->name);
    set_command_state(file, cs_running);
    file->update_status = 0;
    ++commands_started;
    notice_finished_file(file);
  };
  EXPECT_EQ(run({"t"}), -1);
  EXPECT_EQ(out, "");  // a recipe ran: no notice
  EXPECT_EQ(t->mtime_before_update, file_timestamp_cons(nullptr, 100, 0));
}

// p is absent, so its recipe runs first and gives it 1001. That is later than t at 100, so t runs
// next and gets 1002.
TEST_F(RemakeTest, MissingPrerequisiteWithRuleIsMadeFirst) {
  struct file *t = rule("t", {"p"});
  rule("p", {});
  disk = {{"t", 100}};
  EXPECT_EQ(run({"t"}), 0);
  EXPECT_EQ(ran, (std::vector<std::string>{"p", "t"}));
  // The link, not the file, records that this prerequisite gives its target a reason to be remade.
  EXPECT_EQ(t->deps->changed, 1u);
}

// Leading spaces grow with the depth of the walk. Lines about p are deeper than those about t, and
// the reason for remaking t is printed before the decision.
TEST_F(RemakeTest, DebugTraceOfOutOfDateTarget) {
  rule("t", {"p"});
  disk = {{"t", 100}, {"p", 200}};
  db_level = DEBUG_BASIC | DEBUG_VERBOSE;
  run({"t"});
  EXPECT_EQ(out,
            "Considering target file `t'.\n"
            "  Considering target file `p'.\n"
            "   Finished prerequisites of target file `p'.\n"
            "  No need to remake target `p'.\n"
            " Finished prerequisites of target file `t'.\n"
            " Prerequisite `p' is newer than target `t'.\n"
            "Must remake target `t'.\n"
            "Successfully remade target file `t'.\n");
}

TEST_F(RemakeTest, DebugTraceOfUpToDateTarget) {
  rule("t", {"p"}, true, {"o"});
  // o is at 400, later than t at 300, yet t stays up to date because the link to o is order-only.
  disk = {{"t", 300}, {"p", 200}, {"o", 400}};
  db_level = DEBUG_VERBOSE;
  run({"t"});
  EXPECT_NE(out.find(" Prerequisite `p' is older than target `t'.\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" Prerequisite `o' is order-only for target `t'.\n"), std::string::npos);
  EXPECT_NE(out.find("\nNo need to remake target `t'.\n"), std::string::npos);
  db_level = DEBUG_BASIC;  // the verbose lines disappear
  fresh_file_table();
  rule("t", {"p"}, true, {"o"});
  run({"t"});
  EXPECT_EQ(out, "make: `t' is up to date.\n");
}

// EXPECT_EXIT runs each statement in a child process, so the fatal exit does not end the test
// program. The goal loop is called without run, as gtest itself matches the child's error output;
// the anchored patterns demand the whole message.
TEST_F(RemakeTest, GoalWithoutRuleStopsTheRun) {
  DeathStyle style;
  EXPECT_EXIT(
      {
        remake_stat = fake_stat;
        update_goal_chain(goals({"nope"}));
      },
      testing::ExitedWithCode(2), "^make: \\*\\*\\* No rule to make target `nope'\\.  Stop\\.\n$");
  EXPECT_EXIT(
      {
        rule("t", {"x.h"});
        update_goal_chain(goals({"t"}));
      },
      testing::ExitedWithCode(2),
      "^make: \\*\\*\\* No rule to make target `x\\.h', needed by `t'\\.  Stop\\.\n$");
}

// With keep-going the missing rule is reported without the word Stop, t is given up with a summary
// line, and u is still made. The success of u does not hide the failure: the result is 2.
TEST_F(RemakeTest, KeepGoingReportsAndGoesOn) {
  rule("t", {"x.h"});
  rule("u", {});
  keep_going_flag = 1;
  EXPECT_EQ(run({"t", "u"}), 2);
  EXPECT_EQ(err,
            "make: *** No rule to make target `x.h', needed by `t'.\n"
            "make: Target `t' not remade because of errors.\n");
  EXPECT_EQ(ran, std::vector<std::string>{"u"});
}

// The later success of good, status 0, must not overwrite the 2 left by bad.
TEST_F(RemakeTest, KeepGoingFirstFailureWins) {
  rule("bad", {});
  rule("good", {});
  failing = {"bad"};
  keep_going_flag = 1;
  EXPECT_EQ(run({"bad", "good"}), 2);
  EXPECT_EQ(ran, (std::vector<std::string>{"bad", "good"}));
}

// Once a has failed, b is not started and t is not run; t takes over status 2 from its
// prerequisite.
TEST_F(RemakeTest, FailureWithoutKeepGoingEndsTheGoalsChain) {
  rule("t", {"a", "b"});
  rule("a", {});
  rule("b", {});
  failing = {"a"};
  EXPECT_EQ(run({"t"}), 2);
  EXPECT_EQ(ran, std::vector<std::string>{"a"});
  EXPECT_EQ(lookup_file("t")->update_status, 2);
}

// In the first half dir (500) is newer than t (100) and nothing runs. In the second half dir is
// missing and gets made at 1001, which still gives t no reason to run.
TEST_F(RemakeTest, OrderOnlyPrerequisites) {
  rule("t", {}, true, {"dir"});
  rule("dir", {});
  disk = {{"t", 100}, {"dir", 500}};
  EXPECT_EQ(run({"t"}), -1);  // newer order-only: not out of date
  EXPECT_TRUE(ran.empty());
  fresh_file_table();
  rule("t", {}, true, {"dir"});
  rule("dir", {});
  disk = {{"t", 100}};
  run({"t"});  // missing order-only: made, target left alone
  EXPECT_EQ(ran, std::vector<std::string>{"dir"});
}

TEST_F(RemakeTest, DoubleColonWithoutPrerequisitesAlwaysRemade) {
  struct file *first = rule("dc", {});
  // An entry pointing at itself heads a double-colon chain. This must be set before the name is
  // entered again, or the second enter would return the same entry instead of a new one.
  first->double_colon = first;
  struct file *second = enter("dc");
  second->is_target = 1;
  second->cmds = recipe();
  struct dep *d = new_link(enter("src"));
  second->deps = d;
  // src (50) is older than dc (100), so the second entry has no reason to run. The first has no
  // prerequisites and runs regardless.
  disk = {{"dc", 100}, {"src", 50}};
  db_level = DEBUG_BASIC;
  EXPECT_EQ(run({"dc"}), 0);
  EXPECT_EQ(ran, std::vector<std::string>{"dc"});  // only the entry without prerequisites
  EXPECT_NE(out.find("Target `dc' is double-colon and has no prerequisites.\n"), std::string::npos);
  EXPECT_TRUE(first->updated);
  EXPECT_TRUE(second->updated);
}

// By time alone t (300) is up to date against p (100). The switch forces t, but p has no recipe
// and so does not appear in ran.
TEST_F(RemakeTest, AlwaysMakeRemakesTargetsWithRecipes) {
  rule("t", {"p"});
  rule("p", {}, false);
  disk = {{"t", 300}, {"p", 100}};
  always_make_flag = 1;
  EXPECT_EQ(run({"t"}), 0);
  EXPECT_EQ(ran, std::vector<std::string>{"t"});
}

// The walk goes from a to b and meets a again, so the link from b back to a is removed. With it
// gone b needs nothing, but b (20) is newer than a (10), so only a runs.
TEST_F(RemakeTest, CircularDependencyIsDropped) {
  rule("a", {"b"});
  rule("b", {"a"});
  disk = {{"a", 10}, {"b", 20}};
  run({"a"});
  EXPECT_EQ(err, "make: Circular b <- a dependency dropped.\n");
  EXPECT_EQ(lookup_file("b")->deps, nullptr);
  EXPECT_EQ(ran, std::vector<std::string>{"a"});
}

TEST_F(RemakeTest, QuestionModeGivesOneWithoutNotice) {
  rule("t", {"p"});
  disk = {{"t", 100}, {"p", 200}};
  question_flag = 1;
  EXPECT_EQ(run({"t"}), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(disk["t"], 100);
}

// The first goal settles common. The second meets it again, prunes it and needs no further stat.
TEST_F(RemakeTest, SharedPrerequisiteIsPrunedForSecondGoal) {
  rule("g1", {"common"});
  rule("g2", {"common"});
  rule("common", {});
  disk = {{"g1", 100}, {"g2", 100}, {"common", 50}};
  db_level = DEBUG_VERBOSE;
  run({"g1", "g2"});
  EXPECT_NE(out.find("  Pruning file `common'.\n"), std::string::npos) << out;
  EXPECT_EQ(stat_calls["common"], 1);
}

TEST_F(RemakeTest, OldAndNewFilesChangeTheDecision) {
  // -W p: p counts as infinitely new.
  rule("t", {"p"});
  struct file *p = enter("p");
  disk = {{"t", 300}, {"p", 100}};
  // The preset stamps take the place of the 100 in disk, so t at 300 is older than p.
  p->last_mtime = p->mtime_before_update = MTIME_NEW;
  EXPECT_EQ(run({"t"}), 0);
  EXPECT_EQ(ran, std::vector<std::string>{"t"});
  // -o p: p is very old and counts as made, even when missing.
  fresh_file_table();
  // SetUp runs once per test, so the record of the first half is cleared by hand.
  ran.clear();
  rule("t", {"p"});
  p = rule("p", {});
  disk = {{"t", 300}};
  // The old stamp keeps p from being newer than t, while the finished state with status 0 keeps
  // its recipe from running although p is absent from disk.
  p->last_mtime = p->mtime_before_update = MTIME_OLD;
  p->updated = 1;
  p->update_status = 0;
  p->command_state = cs_finished;
  EXPECT_EQ(run({"t"}), -1);
  EXPECT_TRUE(ran.empty());
}

// gen.h has neither a rule nor a file, so it borrows the recipe of .DEFAULT, is made at 1001 and
// thereby outdates t at 100. The pointer comparison shows that the recipe is shared, not copied.
TEST_F(RemakeTest, DefaultRecipeForFilesWithoutRules) {
  default_file->cmds = recipe();
  rule("t", {"gen.h"});
  disk = {{"t", 100}};
  EXPECT_EQ(run({"t"}), 0);
  EXPECT_EQ(ran, (std::vector<std::string>{"gen.h", "t"}));
  EXPECT_EQ(lookup_file("gen.h")->cmds, default_file->cmds);
}

// While i is missing, t is compared with s through it. With s at 100 and t at 300 nothing runs;
// with s at 500 i has to be made first, then t.
TEST_F(RemakeTest, IntermediateIsLookedThroughUnlessNeeded) {
  rule("t", {"i"});
  rule("i", {"s"})->intermediate = 1;
  disk = {{"t", 300}, {"s", 100}};
  EXPECT_EQ(run({"t"}), -1);  // i is missing, but s is older than t
  EXPECT_TRUE(ran.empty());
  fresh_file_table();
  rule("t", {"i"});
  rule("i", {"s"})->intermediate = 1;
  disk = {{"t", 300}, {"s", 500}};
  EXPECT_EQ(run({"t"}), 0);
  EXPECT_EQ(ran, (std::vector<std::string>{"i", "t"}));
}

// While makefiles are being rebuilt the print-only switch is lifted around the recipe. The
// executor therefore sees 0 and moves the time of Makefile to 1001, which gives the result 0.
TEST_F(RemakeTest, MakefileModeRemakesForRealUnderJustPrint) {
  rule("Makefile", {"Makefile.in"});
  disk = {{"Makefile", 100}, {"Makefile.in", 200}};
  just_print_flag = 1;
  rebuilding_makefiles = 1;
  EXPECT_EQ(run({"Makefile"}), 0);
  rebuilding_makefiles = 0;
  EXPECT_EQ(ran_just_print, std::vector<int>{0});
  EXPECT_EQ(just_print_flag, 1);  // restored
  EXPECT_EQ(out, "");
}

TEST_F(RemakeTest, MakefileNamedAsGoalIsOnlyEchoed) {
  struct file *mf = rule("Makefile", {"Makefile.in"});
  // Marks the makefile as asked for on the command line, so the switch is not lifted. The recipe
  // sees 1, disk keeps 100 and the result is -1.
  mf->cmd_target = 1;
  disk = {{"Makefile", 100}, {"Makefile.in", 200}};
  just_print_flag = 1;
  rebuilding_makefiles = 1;
  EXPECT_EQ(run({"Makefile"}), -1);
  rebuilding_makefiles = 0;
  EXPECT_EQ(ran_just_print, std::vector<int>{1});
}

// t carries 5 nanoseconds, which a low-resolution target should not have, hence the warning. They
// are dropped, leaving both files at second 100, and equal times do not count as newer.
TEST_F(RemakeTest, LowResolutionTimeWarnsAboutNanoseconds) {
  rule("t", {"p"})->low_resolution_time = 1;
  disk = {{"p", 100}};
  remake_stat = [](const char *path, struct stat *st) {
    int r = fake_stat(path, st);
    if (r == 0 && strcmp(path, "t") == 0) {
      st->st_mtim.tv_sec = 100;
      st->st_mtim.tv_nsec = 5;
    }
    return r;
  };
  disk["t"] = 100;
  EXPECT_EQ(run({"t"}), -1);  // same second: p is not newer
  EXPECT_EQ(err,
            "make: *** Warning: .LOW_RESOLUTION_TIME file `t' has a high resolution time stamp\n");
}

// All three files lie ahead of the clock, but only t, the first one checked, is reported;
// clock_skew_detected records that the run has warned.
TEST_F(RemakeTest, FutureTimeWarnsOncePerRun) {
  rule("t", {"p", "q"});
  long now = time(nullptr);
  disk = {{"t", now + 2000}, {"p", now + 1000}, {"q", now + 3000}};
  remake_stat = [](const char *path, struct stat *st) {
    int r = fake_stat(path, st);
    st->st_mtim.tv_nsec = 999999999;  // so whole seconds are not cut off
    return r;
  };
  // The clock stands still at `now`, so a second that ends during the run changes nothing.
  static time_t frozen;
  // The clock is installed as a plain function pointer, so its lambda cannot capture now and reads
  // a static variable instead.
  frozen = now;
  // A copy of the real operations, so that only the clock is replaced.
  struct fs_ops still = system_fs;
  still.clock = [](struct timespec *ts, int *resolution) {
    ts->tv_sec = frozen;
    ts->tv_nsec = 0;
    *resolution = 1;
    return 0;
  };
  // The previous operations are put back right after the run, because still is a local and must
  // not be used once the test returns.
  const struct fs_ops *saved = fs_replace(&still);
  run({"t"});
  fs_replace(saved);
  EXPECT_EQ(err, "make: Warning: File `t' has modification time 2000 s in the future\n");
  EXPECT_EQ(clock_skew_detected, 1);
}

// Touching acts on real files, so this test uses the real stat and a temporary directory. t is
// missing and has to be created by the touch itself, without the executor being called.
TEST_F(RemakeTest, TouchModeTouchesInsteadOfRunning) {
  char tmpl[] = "/tmp/zuq-touchXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string target = std::string(tmpl) + "/t";
  std::string prereq = std::string(tmpl) + "/p";
  remake_stat = [](const char *path, struct stat *st) { return stat(path, st); };
  FILE *fp = fopen(prereq.c_str(), "w");
  fclose(fp);
  rule(target.c_str(), {prereq.c_str()});
  touch_flag = 1;
  EXPECT_EQ(run({target.c_str()}), 0);
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(out, "touch " + target + "\n");
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);  // an empty file stays empty
  std::string cmd = std::string("rm -rf ") + tmpl;
  ASSERT_EQ(system(cmd.c_str()), 0);
}

TEST_F(RemakeTest, TouchKeepsContentsAndSkipsPhony) {
  char tmpl[] = "/tmp/zuq-touchXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string path = std::string(tmpl) + "/data";
  FILE *fp = fopen(path.c_str(), "w");
  fputs("hello", fp);
  fclose(fp);
  struct file *f = enter(path.c_str());
  CaptureStdout();
  EXPECT_EQ(touch_file(f), 0);
  EXPECT_EQ(GetCapturedStdout(), "touch " + path + "\n");
  fp = fopen(path.c_str(), "r");
  char buf[16] = {};
  // Reads at most 15 bytes into a zeroed buffer of 16, so the text stays terminated for the
  // comparison; exactly 5 bytes means nothing was added or lost.
  ASSERT_EQ(fread(buf, 1, sizeof buf - 1, fp), 5u);
  fclose(fp);
  EXPECT_STREQ(buf, "hello");

  // A missing directory: the open fails and is reported.
  struct file *bad = enter((std::string(tmpl) + "/no/such").c_str());
  silent_flag = 1;
  CaptureStderr();
  EXPECT_EQ(touch_file(bad), 1);
  EXPECT_EQ(GetCapturedStderr(),
            "make: touch: open: " + std::string(bad->name) + ": No such file or directory\n");

  struct file *phony = rule("ph", {});
  phony->phony = 1;
  touch_flag = 1;
  run({"ph"});
  EXPECT_EQ(out, "");  // not touched: no "touch ph"
  std::string cmd = std::string("rm -rf ") + tmpl;
  ASSERT_EQ(system(cmd.c_str()), 0);
}

TEST_F(RemakeTest, LargeNoOpGraphStatsEachFileOnce) {
  // A tree: all <- d0..d99, each di <- s(i) and the shared header h.
  struct file *all = rule("all", {}, false);
  all->phony = 1;
  all->last_mtime = all->mtime_before_update = MTIME_NONEXISTENT;
  struct dep **tail = &all->deps;
  disk["h"] = 1;
  for (int i = 0; i < 100; ++i) {
    std::string d = "d" + std::to_string(i), s = "s" + std::to_string(i);
    rule(d.c_str(), {s.c_str(), "h"});
    disk[d] = 100;
    disk[s] = 50;
    *tail = new_link(enter(d.c_str()));
    tail = &(*tail)->next;
  }
  EXPECT_EQ(run({"all"}), -1);
  EXPECT_TRUE(ran.empty());
  // 100 files d, 100 files s and one h make 201. The phony all is not among them because its stamp
  // is preset, and h counts once although 100 rules name it.
  EXPECT_EQ(stat_calls.size(), 201u);
  for (const auto &[name, count] : stat_calls) EXPECT_EQ(count, 1) << name;
}

}  // namespace
