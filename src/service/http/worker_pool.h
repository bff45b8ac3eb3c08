#pragma once

// Threads for the HTTP server's handlers. A job gets an idle thread, or a new one when none is
// idle, so a slow handler never holds up another. A thread that finishes a job waits for the next
// one only while few others wait; the rest end at once and are joined, so a burst of requests
// leaves no threads or stacks behind.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace qb::service {

class WorkerPool {
 public:
  // Keeps at most `keepIdle` threads waiting for work. `onEnded` is called on a thread that
  // ends, after it has left the pool's books; it should arrange for reap() to run soon.
  WorkerPool(std::size_t keepIdle, std::function<void()> onEnded);
  // Joins every thread; jobs still queued are dropped.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs the job on a worker thread. False, with the job not run, when no thread can be started.
  bool run(std::function<void()> job);
  // Joins the threads that have ended.
  void reap();
  // Waits for every job to finish and joins every thread.
  void join();

 private:
  void work(std::list<std::thread>::iterator self);

  const std::size_t keepIdle_;
  const std::function<void()> onEnded_;

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::list<std::thread> threads_;  // running or waiting for work
  std::list<std::thread> ended_;    // returned or about to; joined by reap()
  std::size_t idle_ = 0;
  bool closing_ = false;
};

}  // namespace qb::service
