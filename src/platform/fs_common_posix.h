#pragma once

// What the POSIX file-system backends (fs_posix.cpp, file_ops_posix.cpp) share. Internal to
// src/platform/.

#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/fs_common.h"
#include "platform/posix_error.h"

namespace qb::platform {

// Writes all of `bytes` to `fd` ("write <path>").
inline Status writeAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    // A write that makes no progress without an error would loop for ever.
    if (written <= 0) return failErrno("write", path, written < 0 ? errno : EIO);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace qb::platform
