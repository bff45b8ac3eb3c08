#pragma once

// Socket choices that differ by platform, as constants so that callers need no #ifdef.

namespace qb::platform {

// Whether a listening socket sets SO_REUSEADDR. On POSIX it lets the service bind its port again
// right after a quit, while old connections still linger in TIME_WAIT. On Windows the same option
// would let a second socket take a port that is in use, so it stays off there.
#ifdef _WIN32
inline constexpr bool reuseListenAddress = false;
#else
inline constexpr bool reuseListenAddress = true;
#endif

}  // namespace qb::platform
