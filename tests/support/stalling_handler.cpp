/*
 * Wraps an optional first handler in one that then holds the request, polling every 5 ms, until
 * one of its three ends comes.
 */
#include "support/stalling_handler.h"

#include <chrono>
#include <thread>
#include <utility>

namespace qb::test {

service::Handler stallingHandler(StallSignals& stall, service::Handler first) {
  return [&stall, first = std::move(first)](service::Request& r, service::ResponseWriter& w) {
    if (first) first(r, w);
    stall.entered.raise();
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!r.stop.stop_requested() && !stall.release.raised() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // left is raised only when a stop, not release or the deadline, ended the hold.
    if (r.stop.stop_requested()) stall.left.raise();
  };
}

}  // namespace qb::test
