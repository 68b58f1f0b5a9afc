/*
 * Two Executor implementations that accept jobs from any thread and start them in posting order.
 * The first is a worker pool fed from a mutex-guarded queue and a condition variable. The second
 * runs queued jobs from a GLib idle source on the main context.
 */
#include "app/executors.h"

#include <glib.h>

#include <algorithm>

namespace quorvane::app {

ThreadPoolExecutor::ThreadPoolExecutor(unsigned threads) {
  for (unsigned i = 0; i < std::max(threads, 1u); ++i) threads_.emplace_back([this] { work(); });
}

ThreadPoolExecutor::~ThreadPoolExecutor() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void ThreadPoolExecutor::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void ThreadPoolExecutor::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // A worker returns only when the queue is empty, so after stopping_ is set every queued job
      // still runs before the joins finish.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

MainLoopExecutor::~MainLoopExecutor() {
  std::lock_guard lock(mutex_);
  if (source_ != 0) g_source_remove(source_);
}

void MainLoopExecutor::post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  // One idle source drains the whole queue, so jobs keep their order.
  if (source_ == 0) source_ = g_idle_add(&MainLoopExecutor::drain, this);
}

int MainLoopExecutor::drain(void* data) {
  auto* self = static_cast<MainLoopExecutor*>(data);
  std::deque<std::function<void()>> jobs;
  {
    std::lock_guard lock(self->mutex_);
    // Taking the batch and clearing source_ under the lock means a post made while these jobs run
    // schedules a fresh idle source; a job may post without deadlock.
    jobs.swap(self->jobs_);
    self->source_ = 0;
  }
  for (auto& job : jobs) job();
  return G_SOURCE_REMOVE;
}

}  // namespace quorvane::app
