// Tests of the job queue: the load limit through a replaceable load-average reader, and
// the starting, reaping and failures of jobs through a fake process runner.
#include "jobs/job.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/fs.h"
#include "core/strcache.h"
#include "core/test_support.h"
#include "driver/switches.h"
#include "files/file.h"
#include "functions/function.h"
#include "jobs/commands.h"
#include "jobs/jobserver.h"
#include "jobs/process.h"
#include "remake/remake.h"
#include "variables/variable.h"

namespace {

using namespace testsupport;

double fake_load = 0;
int fake_errno = 0;
int calls = 0;

int fake_source(double *loadavg, int nelem) {
  ++calls;
  if (fake_errno != -1) {
    errno = fake_errno;
    return -1;
  }
  EXPECT_EQ(nelem, 1);
  *loadavg = fake_load;
  return 1;
}

class LoadTooHigh : public testing::Test {
 protected:
  void SetUp() override {
    saved_source_ = load_average_source;
    saved_max_ = max_load_average;
    load_average_source = fake_source;
    job_counter = 0;
    calls = 0;
    fake_errno = -1;
  }
  void TearDown() override {
    load_average_source = saved_source_;
    max_load_average = saved_max_;
    job_counter = 0;
  }

 private:
  int (*saved_source_)(double *, int);
  double saved_max_;
};

TEST_F(LoadTooHigh, NoLimitReadsNothing) {
  max_load_average = -1;
  fake_load = 100;
  EXPECT_EQ(load_too_high(), 0);
  EXPECT_EQ(calls, 0);
}

TEST_F(LoadTooHigh, ComparesTheLoadWithTheLimit) {
  max_load_average = 2;
  fake_load = 3;
  EXPECT_EQ(load_too_high(), 1);
  fake_load = 2;
  EXPECT_EQ(load_too_high(), 1);  // at the limit counts as too high
  fake_load = 1.5;
  EXPECT_EQ(load_too_high(), 0);
}

TEST_F(LoadTooHigh, AFailingReaderIsReportedOncePerErrorAndCountsAsNoLoad) {
  max_load_average = 2;
  CaptureStderr();
  fake_errno = ENOSYS;
  EXPECT_EQ(load_too_high(), 0);
  EXPECT_EQ(load_too_high(), 0);
  fake_errno = 0;
  EXPECT_EQ(load_too_high(), 0);
  EXPECT_EQ(GetCapturedStderr(),
            "make: cannot enforce load limit: getloadavg: Function not implemented\n"
            "make: cannot enforce load limits on this operating system\n");
}

}  // namespace

// ---- The job queue through a fake process runner ----
//
// Recipes whose lines are "job NAME" run no process: the fake runner records the start
// of NAME, writes the job's target file (the command begins to make it) and hands out
// pid and wait status when the jobs wait.  A running command ends only when the jobs
// wait for one: always in a blocking wait, and in a non-blocking one only when the token
// pipe is empty, where the real program would sleep on the pipe until a child ends.
// Commands end in the order they started.

namespace {

using namespace testsupport;

struct fake_command {
  pid_t pid;
  std::string name;  // the word after "job"
  std::string target;
};

struct fake_runner_state {
  std::vector<fake_command> running;      // in start order
  std::vector<std::string> log;           // "+NAME" at a start, "-NAME" at an end
  size_t peak = 0;                        // most commands running at once
  std::map<std::string, int> status;      // wait status by name; 0 when not listed
  std::set<std::string> idle;             // names whose command does not touch its target
  std::vector<std::string> token_faults;  // starts that broke the token count
  pid_t next_pid = 1000;
} fake;

// Bytes waiting in the token pipe.
int tokens_in_pipe() {
  int n = 0;
  if (job_fds[0] >= 0 && ioctl(job_fds[0], FIONREAD, &n) != 0) return -1;
  return n;
}

pid_t fake_start(struct child *c, char **argv, int) {
  fake_command cmd = {fake.next_pid++, argv[1] ? argv[1] : "", c->file->name};
  fake.log.push_back("+" + cmd.name);
  fake.running.push_back(cmd);
  fake.peak = std::max(fake.peak, fake.running.size());
  // Each running command holds a token, the free one included; the rest are in the pipe.
  if (master_job_slots != 0 && (jobserver_tokens != fake.running.size() ||
                                tokens_in_pipe() + jobserver_tokens != master_job_slots))
    fake.token_faults.push_back(cmd.name);
  if (!fake.idle.count(cmd.name)) {
    FILE *f = fopen(cmd.target.c_str(), "w");
    if (f != nullptr) fclose(f);
  }
  return cmd.pid;
}

pid_t fake_wait_any(int block, int *status) {
  if (fake.running.empty()) {
    if (!block) return 0;
    errno = ECHILD;
    return -1;
  }
  if (!block && (job_fds[0] < 0 || tokens_in_pipe() != 0)) return 0;
  fake_command ended = fake.running.front();
  fake.running.erase(fake.running.begin());
  fake.log.push_back("-" + ended.name);
  auto it = fake.status.find(ended.name);
  *status = it == fake.status.end() ? 0 : it->second;
  return ended.pid;
}

const struct process_runner fake_runner = {fake_start, fake_wait_any};

std::vector<std::string> events(std::initializer_list<const char *> list) {
  return std::vector<std::string>(list.begin(), list.end());
}

class JobQueue : public testing::Test {
 protected:
  void SetUp() override {
    strcache_init();
    fresh_file_table();
    static bool once = false;
    if (!once) {
      init_hash_global_variable_set();
      hash_init_function_table();
      once = true;
    }
    define_variable_cname("SHELL", "/bin/sh", o_override, 0);
    define_variable_cname(".SHELLFLAGS", "-c", o_override, 0);
    ASSERT_TRUE(dir_.enter("/tmp/zuq-jobs-XXXXXX"));
    fake = fake_runner_state();
    job_runner = &fake_runner;
    remake_execute = execute_file_commands;
    remake_stat = fs_stat;
    forget_delete_on_error();
    keep_going_flag = ignore_errors_flag = silent_flag = 0;
    just_print_flag = question_flag = touch_flag = 0;
    not_parallel = 0;
    job_slots = 1;
  }
  void TearDown() override {
    job_runner = &real_process_runner;
    job_slots = default_job_slots;
    keep_going_flag = 0;
    EXPECT_EQ(children, nullptr);
    EXPECT_EQ(job_slots_used, 0u);
    EXPECT_EQ(jobserver_tokens, 0u);
    EXPECT_TRUE(dir_.leave());
  }

  static struct file *enter(const char *name) { return enter_file(strcache_add(name)); }
  // Records "target: deps" with the recipe `lines` (one recipe line per entry).
  static struct file *rule(const char *target, std::initializer_list<const char *> deps,
                           std::initializer_list<const char *> lines) {
    struct file *f = enter(target);
    f->is_target = 1;
    std::string text;
    for (const char *l : lines) text += std::string(text.empty() ? "" : "\n") + l;
    if (lines.size() != 0) {
      f->cmds = static_cast<struct commands *>(xcalloc(sizeof(struct commands)));
      f->cmds->commands = xstrdup(text.c_str());
      f->cmds->fileinfo = {"Makefile", 1};
    }
    struct dep **tail = &f->deps;
    for (const char *d : deps) {
      *tail = alloc_dep();
      (*tail)->file = enter(d);
      tail = &(*tail)->next;
    }
    return f;
  }
  // Runs the goal loop over `names`, capturing both streams.
  int run(std::initializer_list<const char *> names) {
    struct dep *goals = nullptr, **tail = &goals;
    for (const char *n : names) {
      *tail = alloc_dep();
      (*tail)->file = enter(n);
      tail = &(*tail)->next;
    }
    CaptureStdout();
    CaptureStderr();
    int status = update_goal_chain(goals);
    out = GetCapturedStdout();
    err = GetCapturedStderr();
    free_dep_chain(goals);
    return status;
  }
  static bool exists(const char *path) { return access(path, F_OK) == 0; }

  std::string out, err;
  scratch_dir dir_;
};

TEST_F(JobQueue, JobsStartInGoalOrderAndNeverExceedTheSlots) {
  struct Case {
    unsigned int slots;
    std::vector<std::string> log;
  } cases[] = {
      {1, events({"+a", "-a", "+b", "-b", "+c", "-c", "+d", "-d"})},
      {2, events({"+a", "+b", "-a", "+c", "-b", "+d", "-c", "-d"})},
      {3, events({"+a", "+b", "+c", "-a", "+d", "-b", "-c", "-d"})},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.slots);
    fresh_file_table();
    fake = fake_runner_state();
    for (const char *t : {"a", "b", "c", "d"}) {
      unlink(t);
      rule(t, {}, {(std::string("job ") + t).c_str()});
    }
    job_slots = k.slots;
    EXPECT_EQ(run({"a", "b", "c", "d"}), 0);
    EXPECT_EQ(fake.log, k.log);
    EXPECT_EQ(fake.peak, k.slots);
    EXPECT_EQ(out, "job a\njob b\njob c\njob d\n");
    EXPECT_EQ(err, "");
  }
}

TEST_F(JobQueue, UnderKeepGoingAFailedJobLeavesTheOthersToRun) {
  struct Case {
    unsigned int slots;
    std::vector<std::string> log;
  } cases[] = {
      {1, events({"+a", "-a", "+b", "-b", "+c", "-c"})},
      {2, events({"+a", "+b", "-a", "+c", "-b", "-c"})},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.slots);
    fresh_file_table();
    fake = fake_runner_state();
    fake.status["b"] = 1 << 8;  // exit status 1
    rule("all", {"a", "b", "c"}, {"job all"});
    for (const char *t : {"a", "b", "c"}) {
      unlink(t);
      rule(t, {}, {(std::string("job ") + t).c_str()});
    }
    keep_going_flag = 1;
    job_slots = k.slots;
    EXPECT_EQ(run({"all"}), 2);
    EXPECT_EQ(fake.log, k.log);  // all is not made: one of its prerequisites failed
    EXPECT_EQ(err,
              "make: *** [b] Error 1\n"
              "make: Target `all' not remade because of errors.\n");
    EXPECT_EQ(lookup_file("a")->update_status, 0);
    EXPECT_EQ(lookup_file("b")->update_status, 2);
    EXPECT_EQ(lookup_file("c")->update_status, 0);
  }
}

TEST_F(JobQueue, WithoutKeepGoingAFailureWaitsForTheRunningJobsAndStops) {
  fake.status["a"] = 1 << 8;
  for (const char *t : {"a", "b", "c"}) rule(t, {}, {(std::string("job ") + t).c_str()});
  job_slots = 2;
  outcome o = run_in_child([&] {
    silent_flag = 1;
    struct dep goals[3] = {};
    for (int i = 0; i < 3; ++i) {
      goals[i].file = lookup_file(i == 0 ? "a" : i == 1 ? "b" : "c");
      goals[i].next = i < 2 ? &goals[i + 1] : nullptr;
    }
    update_goal_chain(goals);
  });
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err,
            "make: *** [a] Error 1\n"
            "make: *** Waiting for unfinished jobs....\n");
  // a and b had started; c never did.
  EXPECT_TRUE(exists("a"));
  EXPECT_TRUE(exists("b"));
  EXPECT_FALSE(exists("c"));
}

TEST_F(JobQueue, AnIgnoredFailureGoesOnWithTheNextLineWhileOtherJobsRun) {
  fake.status["a1"] = 2 << 8;
  rule("a", {}, {"-job a1", "job a2"});
  rule("b", {}, {"job b"});
  job_slots = 2;
  EXPECT_EQ(run({"a", "b"}), 0);
  // The wait that found a1 started a2 and went on waiting until a job ended: b.
  EXPECT_EQ(fake.log, events({"+a1", "+b", "-a1", "+a2", "-b", "-a2"}));
  EXPECT_EQ(err, "make: [a] Error 2 (ignored)\n");
  EXPECT_EQ(lookup_file("a")->update_status, 0);
}

TEST_F(JobQueue, EveryTokenTakenFromThePipeIsReturned) {
  fake.status["c"] = 1 << 8;
  for (const char *t : {"a", "b", "c", "d", "e"}) rule(t, {}, {(std::string("job ") + t).c_str()});
  keep_going_flag = 1;
  job_slots = 3;
  jobserver_setup(0);
  ASSERT_EQ(master_job_slots, 3u);
  ASSERT_EQ(tokens_in_pipe(), 2);
  alarm(30);  // a token read that would never return ends the test instead of hanging
  EXPECT_EQ(run({"a", "b", "c", "d", "e"}), 2);
  alarm(0);
  EXPECT_EQ(fake.log, events({"+a", "+b", "+c", "-a", "+d", "-b", "+e", "-c", "-d", "-e"}));
  EXPECT_EQ(fake.peak, 3u);
  EXPECT_EQ(fake.token_faults, std::vector<std::string>());
  EXPECT_EQ(jobserver_tokens, 0u);
  EXPECT_EQ(tokens_in_pipe(), 2);  // the failed job's token is back too
  CaptureStderr();
  clean_jobserver(0);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(job_fds[0], -1);
}

TEST_F(JobQueue, AFailedRecipeDeletesItsTargetUnderDeleteOnErrorOrWhenKilled) {
  struct Case {
    const char *name;
    bool delete_on_error;
    bool precious;
    bool touches;  // the command wrote its target before failing
    int status;
    bool deleted;
    const char *err;
  } cases[] = {
      {"exit 1", false, false, true, 1 << 8, false, "make: *** [t] Error 1\n"},
      {"exit 1 .DELETE_ON_ERROR", true, false, true, 1 << 8, true,
       "make: *** [t] Error 1\nmake: *** Deleting file `t'\n"},
      {"killed", false, false, true, SIGTERM, true,
       "make: *** [t] Terminated\nmake: *** Deleting file `t'\n"},
      {"precious", true, true, true, 1 << 8, false, "make: *** [t] Error 1\n"},
      {"not touched", true, false, false, 1 << 8, false, "make: *** [t] Error 1\n"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    fresh_file_table();
    forget_delete_on_error();
    fake = fake_runner_state();
    FILE *old = fopen("t", "w");  // an old t, which the recipe may overwrite
    ASSERT_NE(old, nullptr);
    fclose(old);
    struct timespec past[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, "t", past, 0), 0);
    rule("t", {"p"}, {"job t"});
    rule("p", {}, {});
    lookup_file("p")->phony = 1;  // always newer: t must be remade
    if (k.delete_on_error) rule(".DELETE_ON_ERROR", {}, {});
    lookup_file("t")->precious = k.precious;
    fake.status["t"] = k.status;
    if (!k.touches) fake.idle.insert("t");
    keep_going_flag = 1;
    EXPECT_EQ(run({"t"}), 2);
    EXPECT_EQ(err, k.err);
    EXPECT_EQ(exists("t"), !k.deleted);
  }
}

}  // namespace
