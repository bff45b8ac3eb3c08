/*
 * Gives a path's identity on Linux as the device and inode that stat reports after following
 * links; a path holding a NUL fails with EINVAL before stat is asked.
 */
#include <sys/stat.h>

#include <string>

#include "platform/file_identity.h"
#include "platform/posix_error.h"

namespace qb::platform {

Result<FileIdentity> fileIdentity(std::string_view path) {
  const std::string text(path);
  if (text.find('\0') != std::string::npos) return failErrno("stat", text, EINVAL);
  struct stat st {};
  if (::stat(text.c_str(), &st) != 0) return failErrno("stat", text, errno);
  return FileIdentity{.volume = static_cast<std::uint64_t>(st.st_dev),
                      .index = static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace qb::platform
