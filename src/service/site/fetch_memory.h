#pragma once

// The memory that all of the site proxy's fetches hold at once, bounded: a body is taken from
// the site only in pieces taken from one budget, which a fetch gives back when its answer has
// been sent. When the budget is spent a fetch waits a little for another to give some back,
// and gives up after that.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace qb::service {

class FetchMemory {
 public:
  explicit FetchMemory(std::uint64_t limit) : limit_(limit) {}
  FetchMemory(const FetchMemory&) = delete;
  FetchMemory& operator=(const FetchMemory&) = delete;

  // Takes `bytes` of the budget, waiting up to `wait` for them; false, with nothing taken,
  // when they did not come free in time or exceed the whole budget.
  bool take(std::uint64_t bytes, std::chrono::milliseconds wait);
  void give(std::uint64_t bytes);
  // What is taken now.
  std::uint64_t used();

 private:
  const std::uint64_t limit_;
  std::mutex mu_;  // guards used_; held for one update
  std::condition_variable freed_;
  std::uint64_t used_ = 0;
};

// One fetch's share of the budget, given back when it ends.
class FetchLease {
 public:
  FetchLease(FetchMemory& memory, std::chrono::milliseconds wait) : memory_(memory), wait_(wait) {}
  ~FetchLease() { memory_.give(held_); }
  FetchLease(const FetchLease&) = delete;
  FetchLease& operator=(const FetchLease&) = delete;

  // Makes the share at least `bytes`, in whole steps of `step`; false when the budget would
  // not give them.
  bool cover(std::uint64_t bytes, std::uint64_t step);

 private:
  FetchMemory& memory_;
  const std::chrono::milliseconds wait_;
  std::uint64_t held_ = 0;
};

}  // namespace qb::service
