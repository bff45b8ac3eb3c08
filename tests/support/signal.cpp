/*
 * raise counts under mu_ and wakes every waiter; waits use the predicate form, so raises made
 * before a wait still count and spurious wakeups are ignored.
 */
#include "support/signal.h"

namespace qb::test {

void Signal::raise() {
  std::lock_guard lock(mu_);
  ++raised_;
  cv_.notify_all();
}

bool Signal::raised() { return count() > 0; }

int Signal::count() {
  std::lock_guard lock(mu_);
  return raised_;
}

bool Signal::wait(std::chrono::milliseconds timeout) { return waitFor(1, timeout); }

bool Signal::waitFor(int times, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return raised_ >= times; });
}

}  // namespace qb::test
