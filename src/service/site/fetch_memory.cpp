/*
 * One mutex guards the budget: take waits for enough to come free, give returns bytes and wakes
 * every waiter; a lease grows in whole steps.
 */
#include "service/site/fetch_memory.h"

namespace qb::service {

bool FetchMemory::take(std::uint64_t bytes, std::chrono::milliseconds wait) {
  if (bytes > limit_) return false;
  std::unique_lock lock(mu_);
  if (!freed_.wait_for(lock, wait, [&] { return limit_ - used_ >= bytes; })) return false;
  used_ += bytes;
  return true;
}

void FetchMemory::give(std::uint64_t bytes) {
  if (bytes == 0) return;
  {
    std::lock_guard lock(mu_);
    used_ -= bytes;
  }
  freed_.notify_all();
}

std::uint64_t FetchMemory::used() {
  std::lock_guard lock(mu_);
  return used_;
}

bool FetchLease::cover(std::uint64_t bytes, std::uint64_t step) {
  if (bytes <= held_) return true;
  // Rounds the shortfall up to whole steps: held 0, bytes 70 and step 64 take 128.
  const std::uint64_t more = (bytes - held_ + step - 1) / step * step;
  if (!memory_.take(more, wait_)) return false;
  held_ += more;
  return true;
}

}  // namespace qb::service
