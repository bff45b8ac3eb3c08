#pragma once

// Go-style durations, as the serve command's flags take and show them.

#include <chrono>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace qb::service {

// Go-style durations: "90s", "1h30m", "2.5m", "-1m", "0". Units ns, us (µs), ms, s, m, h.
Result<std::chrono::nanoseconds> parseDuration(std::string_view text);
// The canonical form of a duration, as in "10m0s", "1h30m0s", "1.5s", "0s".
std::string formatDuration(std::chrono::nanoseconds d);

}  // namespace qb::service
