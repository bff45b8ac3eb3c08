#pragma once

// File-system calls of the service. Error texts name the operation, the path, a colon and the
// system's reason ("stat /x/y: No such file or directory"); a missing entry gives
// ErrorKind::notFound, a refusal ErrorKind::accessDenied.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace qb::platform {

struct FileInfo {
  bool isDir = false;
  std::int64_t size = 0;
  std::int64_t mtimeNs = 0;  // modification time, nanoseconds since 1970-01-01T00:00:00Z
};

// Information on the entry at `path`, following links.
Result<FileInfo> statPath(std::string_view path);

}  // namespace qb::platform
