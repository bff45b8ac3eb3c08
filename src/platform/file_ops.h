#pragma once

// Whole-file operations for files that are replaced by renaming: writing a new file, renaming
// it over another, replacing a whole file, removing a file and setting its times. Errors name the operation, the path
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

// Renames the file `from` to `to` in the same folder, replacing a file at `to` ("rename
// <from>"). A reader that has the old file open goes on reading the old content. On Linux, and
// on Windows where the system offers POSIX semantics (Windows 10 1607 and later, on NTFS), the
// replacement is one step: a reader finds the old file or the new one, never neither. Where it
// does not (Wine, older systems, other file systems), a `to` that is open elsewhere with delete
// sharing (as FileReader opens files) is first renamed aside to "<to>.<random>.old", which is
// removed once its last reader closes it; for that moment no file is at `to`.
Status replaceFile(std::string_view from, std::string_view to);

// Replaces the whole file so that a reader finds the old content or the new one, never a part:
// writes `data` to `path` + ".tmp" (created, or cut to length zero when it is there, as an
// ordinary file), then renames that over `path`, replacing any file there. Gives the first
// error, of the write or of the rename. The temporary file is left behind when either fails; the
// next write of the same path reuses it. Nothing is flushed to stable storage first.
Status writeAtomic(std::string_view path, std::string_view data);

// Removes the file `path` ("remove"); a folder is not removed and fails.
Status removeFile(std::string_view path);

// Sets the access and modification times of `path` to `ns` nanoseconds since
// 1970-01-01T00:00:00Z ("set times"); Windows keeps 100-nanosecond steps.
Status setFileTimes(std::string_view path, std::int64_t ns);

}  // namespace qb::platform
