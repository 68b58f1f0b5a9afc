// The threads the commands run on: one serial thread for the synchronous
// commands (in arrival order), a small pool for the task commands, and the
// main loop, where every answer to the page is sent from.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "app/dispatcher.h"

namespace quorvane::app {

// Runs jobs on `threads` worker threads, first posted first started. The
// destructor lets the queued jobs finish and joins the threads.
class ThreadPoolExecutor final : public Executor {
 public:
  explicit ThreadPoolExecutor(unsigned threads);
  ~ThreadPoolExecutor() override;
  ThreadPoolExecutor(const ThreadPoolExecutor&) = delete;
  ThreadPoolExecutor& operator=(const ThreadPoolExecutor&) = delete;

  void post(std::function<void()> job) override;

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Runs jobs on the GLib main context's thread, in the order they were posted
// from any thread.
class MainLoopExecutor final : public Executor {
 public:
  MainLoopExecutor() = default;
  ~MainLoopExecutor() override;
  MainLoopExecutor(const MainLoopExecutor&) = delete;
  MainLoopExecutor& operator=(const MainLoopExecutor&) = delete;

  void post(std::function<void()> job) override;

 private:
  static int drain(void* self);

  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  unsigned source_ = 0;
};

}  // namespace quorvane::app
