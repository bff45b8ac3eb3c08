#pragma once

// An event flag between threads: one side raises it, the other waits for it, with a bound.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qb::test {

// Bounds every wait of a test, so that a fault fails it instead of hanging it.
inline constexpr std::chrono::seconds patience{60};

// Raised any number of times; a wait is for a count of raises, one by default.
class Signal {
 public:
  void raise();
  bool raised();
  // The raises so far.
  int count();
  // True once raised; false when `timeout` passes first.
  bool wait(std::chrono::milliseconds timeout = patience);
  // True once raised `times` times in all; false when `timeout` passes first.
  bool waitFor(int times, std::chrono::milliseconds timeout = patience);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int raised_ = 0;
};

}  // namespace qb::test
