/*
 * Makes a path absolute on Linux: an absolute path is only cleaned; a relative one is joined to
 * the working directory, which is fetched into a buffer that doubles until it fits.
 */
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/full_path.h"
#include "platform/path_syntax.h"
#include "platform/posix_error.h"

namespace qb::platform {

namespace {

Result<std::string> workingDirectory() {
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      // getcwd ends the path with a NUL, so cutting there drops the buffer's unused tail.
      buffer.resize(buffer.find('\0'));
      return buffer;
    }
    if (errno != ERANGE) return failErrno("getcwd", ".", errno);
    // ERANGE means only that the buffer was too small, so it grows from 256 to 512 to 1024 bytes
    // and so on.
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

Result<std::string> fullPath(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return failErrno("abs", path, EINVAL);
  if (path.starts_with('/')) return posix_path::clean(path);
  auto cwd = workingDirectory();
  if (!cwd) return std::unexpected(cwd.error());
  // An empty path gives "<cwd>/", which cleaning turns back into the working directory.
  return posix_path::clean(*cwd + "/" + std::string(path));
}

}  // namespace qb::platform
