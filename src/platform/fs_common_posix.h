#pragma once

// What the POSIX file-system backends (fs_posix.cpp, file_ops_posix.cpp) share. Internal to
// src/platform/.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/fs.h"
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

// Whether tests made every Wait::never step say it would wait (refuseNoWaitStepsForTests).
bool noWaitRefused();

// What FileInfo says of `st`.
FileInfo infoOfStat(const struct stat& st);

// Removes `name` in the folder `dirFd`; `path` names it in errors. Folders are opened relative
// to their parent and without following links, so a link put in a folder's place while the
// tree is removed is removed itself, not followed. An entry that is already gone is success
// below the top.
Status removeAt(int dirFd, const char* name, const std::string& path, bool top);

}  // namespace qb::platform
