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

// The send flag that holds the bytes back for what the next send adds, so that a reply's header
// and the start of its file body leave in the same packets: one wake-up of the client instead of
// two. MSG_MORE on Linux (send_file_posix.cpp checks the value); none on Windows.
#ifdef _WIN32
inline constexpr int moreToSend = 0;
#else
inline constexpr int moreToSend = 0x8000;
#endif

}  // namespace qb::platform
