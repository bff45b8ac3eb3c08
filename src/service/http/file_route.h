#pragma once

// How a file body of a reply goes out, and the sizes that decide it. Internal to the HTTP server.

#include <cstddef>
#include <cstdint>

namespace qb::service {

// A file body shorter than this is copied into the reply instead.
inline constexpr std::uint64_t smallFile = 16 * 1024;
// Bytes brought into the file cache, on the handler's worker thread, before a file body goes to
// the event loop, which sends it from there.
inline constexpr std::uint64_t prefetchLength = 4 * 1024 * 1024;
// A file body copied through the program goes out in pieces this long.
inline constexpr std::size_t copyPiece = 64 * 1024;

enum class FileRoute {
  intoReply,  // copied into the reply's bytes, which then go out in one write
  pieces,     // read through the program piece by piece on the event loop, the file kept open
  system,     // handed to the system (sendfile, TransmitFile) on the event loop
};

// The one choice of a file body's route: `copy` when the bytes must be read while the file the
// handler opened stays open, never left to the system to read later.
FileRoute fileRoute(std::uint64_t length, bool copy);

}  // namespace qb::service
