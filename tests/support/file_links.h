#pragma once

// File-system set-up that the standard library cannot do the same way everywhere: exact
// modification times and symbolic links.

#include <cstdint>
#include <string>

namespace qb::test {

// Sets the modification time of `path` to `ns` nanoseconds since 1970 (utimensat on Linux;
// SetFileTime on Windows, which keeps 100-nanosecond steps). False when it fails.
bool setModifiedTime(const std::string& path, std::int64_t ns);

// Makes `link` a symbolic link to `target` (a folder when `folder`). False when links cannot be
// made here: Windows allows them only with developer mode or the privilege, and under Wine the
// call does nothing.
bool makeSymlink(const std::string& target, const std::string& link, bool folder);

}  // namespace qb::test
