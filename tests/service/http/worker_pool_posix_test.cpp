#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <latch>
#include <thread>

#include "service/http/worker_pool.h"

namespace qb::service {
namespace {

// Threads of this process, as the system counts them.
std::size_t threadCount() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

// Polls for up to five seconds until at most `count` threads are left.
bool threadsFallTo(std::size_t count) {
  for (int i = 0; i < 500; ++i) {
    if (threadCount() <= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(WorkerPool, RunsJobsAtOnceAndKeepsOnlyAFewThreadsAfterABurst) {
  constexpr std::size_t keepIdle = 2;
  constexpr int burst = 40;
  const std::size_t before = threadCount();
  std::atomic<int> ended{0};
  {
    WorkerPool pool(keepIdle, nullptr);
    // Every job waits for all the others: they can only finish if each got a thread at once.
    std::latch together(burst);
    for (int i = 0; i < burst; ++i) {
      ASSERT_TRUE(pool.run([&] {
        together.arrive_and_wait();
        ++ended;
      }));
    }
    // The threads beyond those kept end by themselves; reap() gives back what is left of them.
    for (int i = 0; i < 500 && ended < burst; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(ended, burst);
    EXPECT_TRUE(threadsFallTo(before + keepIdle));
    pool.reap();
    EXPECT_TRUE(threadsFallTo(before + keepIdle));
  }
  EXPECT_TRUE(threadsFallTo(before));
}

TEST(WorkerPool, JoinWaitsForRunningJobs) {
  std::atomic<bool> finished{false};
  std::atomic<bool> ended{false};
  WorkerPool pool(1, [&] { ended = true; });
  ASSERT_TRUE(pool.run([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    finished = true;
  }));
  pool.join();
  EXPECT_TRUE(finished);
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace qb::service
