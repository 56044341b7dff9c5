// Tests of the worker threads: every share runs once, on a thread that blocks signals.
#include "core/workers.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>

namespace {

TEST(Workers, EveryShareRunsOnceWithSignalsBlocked) {
  std::atomic<int> runs[6] = {};
  std::atomic<int> unblocked{0};
  struct worker_group group;
  start_workers(&group, 6, [&](size_t i) {
    runs[i]++;
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    if (!sigismember(&mask, SIGINT) || !sigismember(&mask, SIGCHLD)) unblocked++;
  });
  join_workers(&group);
  for (const std::atomic<int> &r : runs) EXPECT_EQ(r.load(), 1);
  EXPECT_EQ(unblocked.load(), 0);
  // The caller's own mask is as it was.
  sigset_t mine;
  pthread_sigmask(SIG_SETMASK, nullptr, &mine);
  EXPECT_FALSE(sigismember(&mine, SIGINT));
  EXPECT_GE(worker_cores(), 1u);
}

}  // namespace
