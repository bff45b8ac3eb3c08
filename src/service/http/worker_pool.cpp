#include "service/http/worker_pool.h"

#include <system_error>
#include <utility>

namespace qb::service {

WorkerPool::WorkerPool(std::size_t keepIdle, std::function<void()> onEnded)
    : keepIdle_(keepIdle), onEnded_(std::move(onEnded)) {}

WorkerPool::~WorkerPool() { join(); }

bool WorkerPool::run(std::function<void()> job) {
  std::unique_lock lock(mu_);
  jobs_.push_back(std::move(job));
  if (idle_ >= jobs_.size()) {
    // Told once the lock is free, so the thread woken does not at once wait for it again.
    lock.unlock();
    wake_.notify_one();
    return true;
  }
  const auto self = threads_.emplace(threads_.end());
  try {
    // The thread takes the pool's lock before it looks at `self`, so it sees it filled in.
    *self = std::thread([this, self] { work(self); });
  } catch (const std::system_error&) {
    threads_.erase(self);
    jobs_.pop_back();
    return false;
  }
  return true;
}

void WorkerPool::work(std::list<std::thread>::iterator self) {
  std::unique_lock lock(mu_);
  for (;;) {
    // Without a job, a thread waits for one only while few others do, also a thread just
    // started for a job that an idle one took first: else a burst leaves its threads behind.
    while (jobs_.empty() && !closing_ && idle_ < keepIdle_) {
      ++idle_;
      wake_.wait(lock);
      --idle_;
    }
    if (jobs_.empty()) break;  // closing, or enough threads wait, and nothing left to do
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // what the job holds goes now, not when the next one comes
    lock.lock();
    if (closing_) break;
  }
  ended_.splice(ended_.end(), threads_, self);
  wake_.notify_all();  // join() waits for threads_ to empty
  lock.unlock();
  if (onEnded_) onEnded_();
}

void WorkerPool::reap() {
  std::list<std::thread> ended;
  {
    std::lock_guard lock(mu_);
    ended.splice(ended.end(), ended_);
  }
  for (auto& thread : ended) thread.join();
}

void WorkerPool::join() {
  {
    std::unique_lock lock(mu_);
    closing_ = true;
    wake_.notify_all();
    wake_.wait(lock, [this] { return threads_.empty(); });
  }
  reap();
}

}  // namespace qb::service
