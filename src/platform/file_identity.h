#pragma once

// Whether two paths lead to one file-system object.

#include <cstdint>
#include <string_view>

#include "platform/error.h"

namespace qb::platform {

// What tells a file-system object from every other on the machine while it exists: on Windows
// the volume serial number and the file index (GetFileInformationByHandle), on Linux the device
// and the inode. Two hard links to one file, or a link and its target, have the same identity.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;

  bool operator==(const FileIdentity&) const = default;
};

// The identity of the object at `path`, links followed. Errors name the operation and the path
// ("stat <path>: <reason>"); a missing entry gives ErrorKind::notFound.
Result<FileIdentity> fileIdentity(std::string_view path);

}  // namespace qb::platform
