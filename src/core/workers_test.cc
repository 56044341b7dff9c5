// Tests of the worker threads: every share runs once, on a thread that blocks signals.
#include "core/workers.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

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

// A later group reuses the threads of an earlier one; a group started while another is
// still running gets threads of its own and ends first.
TEST(Workers, ThreadsAreReusedAndGroupsMayOverlap) {
  struct worker_group first;
  start_workers(&first, 3, [](size_t) {});
  join_workers(&first);
  const size_t made = worker_threads_made();
  for (int round = 0; round < 5; ++round) {
    start_workers(&first, 3, [](size_t) {});
    join_workers(&first);
  }
  EXPECT_EQ(worker_threads_made(), made);

  std::atomic<bool> release{false};
  std::atomic<int> outer_done{0}, inner_done{0};
  struct worker_group outer, inner;
  start_workers(&outer, 2, [&](size_t) {
    while (!release.load()) usleep(100);
    outer_done++;
  });
  start_workers(&inner, 4, [&](size_t) { inner_done++; });
  join_workers(&inner);
  EXPECT_EQ(inner_done.load(), 4);
  EXPECT_EQ(outer_done.load(), 0);
  release = true;
  quiesce_workers();  // every share of every group is done
  EXPECT_EQ(outer_done.load(), 2);
  join_workers(&outer);
}

}  // namespace
