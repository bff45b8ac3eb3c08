#pragma once

// What the file-system backends (fs_*.cpp, file_ops_*.cpp) share on every platform. Internal to
// src/platform/.

#include <string_view>

namespace qb::platform {

// A path holding a NUL fails before the system is asked, which would stop at the NUL and act on
// a shorter path.
inline bool hasNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

}  // namespace qb::platform
