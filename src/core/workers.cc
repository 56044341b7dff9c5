// Worker threads: made with every signal blocked, kept waiting between groups, and
// joined to their group (not ended) before its results are read.
#include "core/workers.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace {

// A worker thread, running a share or waiting for one. Never freed: a thread may still
// be finishing a share while the program exits.
struct pooled {
  pthread_t thread;
  pthread_cond_t wake = PTHREAD_COND_INITIALIZER;
  worker_group *group = nullptr;  // whose share `index` to run; null while waiting
  size_t index = 0;
  pooled *next_idle = nullptr;
};

pthread_mutex_t pool_lock = PTHREAD_MUTEX_INITIALIZER;
pooled *idle = nullptr;  // threads waiting for a share (under pool_lock)
size_t made = 0;         // threads made (under pool_lock)
size_t busy = 0;         // shares handed out and not done, of every group (under pool_lock)
pthread_cond_t all_done = PTHREAD_COND_INITIALIZER;  // signalled when `busy` drops to 0

void *run_pooled(void *arg) {
  pooled *p = static_cast<pooled *>(arg);
  pthread_mutex_lock(&pool_lock);
  for (;;) {
    while (p->group == nullptr) pthread_cond_wait(&p->wake, &pool_lock);
    worker_group *g = p->group;
    const size_t i = p->index;
    pthread_mutex_unlock(&pool_lock);
    g->body(i);
    pthread_mutex_lock(&pool_lock);
    p->group = nullptr;
    p->next_idle = idle;
    idle = p;
    if (--g->running == 0) pthread_cond_broadcast(&g->done);
    if (--busy == 0) pthread_cond_broadcast(&all_done);
  }
  return nullptr;
}

// A waiting thread given share `index` of `group`, or a new one; false when no thread
// can be made. Called under pool_lock.
bool hand_out(worker_group *group, size_t index) {
  pooled *p = idle;
  if (p != nullptr) {
    idle = p->next_idle;
    p->group = group;
    p->index = index;
    pthread_cond_signal(&p->wake);
    return true;
  }
  p = new pooled;
  p->group = group;
  p->index = index;
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const bool ok = pthread_create(&p->thread, nullptr, run_pooled, p) == 0;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (!ok) {
    delete p;
    return false;
  }
  pthread_detach(p->thread);
  ++made;
  return true;
}

}  // namespace

unsigned int worker_cores(void) {
  static const unsigned int cores = std::max(1u, std::thread::hardware_concurrency());
  return cores;
}

void start_workers(struct worker_group *group, size_t count, std::function<void(size_t)> body) {
  group->body = std::move(body);
  bool *handed = new bool[count];
  pthread_mutex_lock(&pool_lock);
  for (size_t i = 0; i < count; ++i) {
    handed[i] = hand_out(group, i);
    group->running += handed[i];
    busy += handed[i];
  }
  pthread_mutex_unlock(&pool_lock);
  // The shares no thread took (threads may be scarce): done here, in order.
  for (size_t i = 0; i < count; ++i)
    if (!handed[i]) group->body(i);
  delete[] handed;
}

void join_workers(struct worker_group *group) {
  pthread_mutex_lock(&pool_lock);
  while (group->running > 0) pthread_cond_wait(&group->done, &pool_lock);
  pthread_mutex_unlock(&pool_lock);
}

void quiesce_workers(void) {
  pthread_mutex_lock(&pool_lock);
  while (busy > 0) pthread_cond_wait(&all_done, &pool_lock);
  pthread_mutex_unlock(&pool_lock);
}

size_t worker_threads_made(void) {
  pthread_mutex_lock(&pool_lock);
  size_t n = made;
  pthread_mutex_unlock(&pool_lock);
  return n;
}
