#pragma once

// Whole-file operations for files that are replaced by renaming: writing a new file, renaming
// it over another, removing a file and setting its times. Errors name the operation, the path
// and the system's reason, as in fs.h; a path holding a NUL fails before the system is asked.

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/error.h"
#include "platform/fs.h"

namespace qb::platform {

// Creates the file `path`, which must not exist yet ("create": an existing entry fails), writes
// the pieces into it in order, and gives its information (size, file number) as written. On a
// failure the file is removed again, so nothing is left at `path`.
Result<FileInfo> writeNewFile(std::string_view path, std::span<const std::string_view> pieces);

// Renames the file `from` to `to` in the same folder, replacing a file at `to` in one step: a
// reader finds either the old file or the new one, never neither ("rename <from>"). A reader
// that has the old file open goes on reading the old content. On Windows the replacement uses
// POSIX semantics, so a `to` that another handle holds open with delete sharing (as FileReader
// opens files) is replaced all the same; where the system lacks them (before Windows 10 1607, or
// a file system without them) the classic replacement is tried again for up to half a second
// while the old file is in use, and then fails.
Status replaceFile(std::string_view from, std::string_view to);

// Removes the file `path` ("remove"); a folder is not removed and fails.
Status removeFile(std::string_view path);

// Sets the access and modification times of `path` to `ns` nanoseconds since
// 1970-01-01T00:00:00Z ("set times"); Windows keeps 100-nanosecond steps.
Status setFileTimes(std::string_view path, std::int64_t ns);

}  // namespace qb::platform
