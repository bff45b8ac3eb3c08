#include "platform/fs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace qb::platform {

namespace {

ErrorKind kindOf(int error) {
  if (error == ENOENT || error == ENOTDIR) return ErrorKind::notFound;
  if (error == EACCES || error == EPERM) return ErrorKind::accessDenied;
  return ErrorKind::other;
}

}  // namespace

Result<FileInfo> statPath(std::string_view path) {
  const std::string text(path);
  // The system would stop at a NUL and look up a shorter path than the one asked for.
  if (text.find('\0') != std::string::npos) {
    return fail("stat " + text + ": " + std::strerror(EINVAL));
  }
  struct stat st {};
  if (::stat(text.c_str(), &st) != 0) {
    const int error = errno;
    return fail("stat " + text + ": " + std::strerror(error), kindOf(error));
  }
  FileInfo info;
  info.isDir = S_ISDIR(st.st_mode);
  info.size = static_cast<std::int64_t>(st.st_size);
  info.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                 static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  return info;
}

}  // namespace qb::platform
