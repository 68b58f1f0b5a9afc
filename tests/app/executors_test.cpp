// The command threads: a pool that runs every job, one thread that keeps
// the arrival order, and the main loop that keeps the order of jobs posted
// from many threads.
#include "app/executors.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <set>

namespace quorvane::app {
namespace {

TEST(ThreadPoolExecutor, OneThreadRunsJobsInArrivalOrder) {
  std::vector<int> order;
  {
    ThreadPoolExecutor serial(1);
    for (int i = 0; i < 200; ++i) serial.post([&order, i] { order.push_back(i); });
  }  // the destructor lets queued jobs finish
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}

TEST(ThreadPoolExecutor, RunsJobsSideBySide) {
  ThreadPoolExecutor pool(3);
  // Three jobs that each wait for the other two finish only in parallel.
  std::latch all_running(3);
  std::atomic<int> finished{0};
  std::mutex ids_mutex;
  std::set<std::thread::id> ids;
  for (int i = 0; i < 3; ++i) {
    pool.post([&] {
      all_running.arrive_and_wait();
      std::lock_guard lock(ids_mutex);
      ids.insert(std::this_thread::get_id());
      ++finished;
    });
  }
  while (finished.load() < 3) std::this_thread::yield();
  EXPECT_EQ(ids.size(), 3u);
}

TEST(MainLoopExecutor, RunsJobsOnTheLoopInPostedOrder) {
  MainLoopExecutor main_loop;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  const std::thread::id loop_thread = std::this_thread::get_id();
  std::vector<int> order;
  bool all_on_loop = true;
  constexpr int kJobs = 500;
  // Posted from a worker while the loop is draining earlier jobs.
  std::thread worker([&] {
    for (int i = 0; i < kJobs; ++i) {
      main_loop.post([&, i] {
        all_on_loop = all_on_loop && std::this_thread::get_id() == loop_thread;
        order.push_back(i);
        if (i == kJobs - 1) g_main_loop_quit(loop);
      });
    }
  });
  g_main_loop_run(loop);
  worker.join();
  g_main_loop_unref(loop);
  EXPECT_TRUE(all_on_loop);
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kJobs));
  for (int i = 0; i < kJobs; ++i) EXPECT_EQ(order[i], i);
}

}  // namespace
}  // namespace quorvane::app
