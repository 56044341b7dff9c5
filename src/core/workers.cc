// Worker threads: started with every signal blocked, joined before their results are read.
#include "core/workers.h"

#include <signal.h>
#include <unistd.h>

#include <thread>

namespace {

void *run_slot(void *arg) {
  auto *s = static_cast<worker_group::slot *>(arg);
  s->group->body(s->index);
  return nullptr;
}

}  // namespace

unsigned int worker_cores(void) {
  static const unsigned int cores = std::max(1u, std::thread::hardware_concurrency());
  return cores;
}

void start_workers(struct worker_group *group, size_t count, std::function<void(size_t)> body) {
  group->body = std::move(body);
  group->slots.reset(new worker_group::slot[count]);
  group->started.clear();
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  for (size_t i = 0; i < count; ++i) {
    group->slots[i] = {group, i, pthread_t()};
    if (pthread_create(&group->slots[i].thread, nullptr, run_slot, &group->slots[i]) == 0)
      group->started.push_back(i);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  // The shares no thread took (threads may be scarce): done here, in order.
  size_t next = 0;
  for (size_t i = 0; i < count; ++i) {
    if (next < group->started.size() && group->started[next] == i) {
      ++next;
      continue;
    }
    group->body(i);
  }
}

void join_workers(struct worker_group *group) {
  for (size_t i : group->started) pthread_join(group->slots[i].thread, nullptr);
  group->started.clear();
  group->slots.reset();
}
