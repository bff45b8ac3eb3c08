#pragma once

// File-system set-up that the standard library cannot do the same way everywhere: exact
// modification times, symbolic links and swapping two entries.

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

// Swaps the entries `a` and `b` of `folder`: at once on Linux (renameat2 with RENAME_EXCHANGE),
// in three renames through a third name on Windows, where there is no exchange. False when it
// fails, as it does whenever one of them is missing.
bool exchangeNames(const std::string& folder, const std::string& a, const std::string& b);

}  // namespace qb::test
