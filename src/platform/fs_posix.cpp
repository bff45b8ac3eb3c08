#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/fs.h"
#include "platform/posix_error.h"

namespace qb::platform {

Result<FileInfo> statPath(std::string_view path) {
  const std::string text(path);
  // The system would stop at a NUL and look up a shorter path than the one asked for.
  if (text.find('\0') != std::string::npos) {
    return failErrno("stat", text, EINVAL);
  }
  struct stat st {};
  if (::stat(text.c_str(), &st) != 0) {
    const int error = errno;
    return failErrno("stat", text, error);
  }
  FileInfo info;
  info.isDir = S_ISDIR(st.st_mode);
  info.size = static_cast<std::int64_t>(st.st_size);
  info.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                 static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  return info;
}

}  // namespace qb::platform
