#pragma once

// What the file-system backends (fs_*.cpp, file_ops_*.cpp) share on every platform. Internal to
// src/platform/.

#include <string>
#include <string_view>

#include "platform/error.h"

namespace qb::platform {

// The failure of a step asked not to wait (Wait::never) that would have waited.
inline std::unexpected<Error> wouldWait(std::string_view operation, std::string_view path) {
  return fail(std::string(operation) + " " + std::string(path) + ": it would wait",
              ErrorKind::wouldWait);
}

// A path holding a NUL fails before the system is asked, which would stop at the NUL and act on
// a shorter path.
inline bool hasNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

}  // namespace qb::platform
