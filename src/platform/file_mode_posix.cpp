/*
 * Adds the execute bit on Linux for each of owner, group and others that has the read bit, and
 * keeps every other mode bit as stat gave it.
 */
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/file_mode.h"
#include "platform/posix_error.h"

namespace qb::platform {

Status markExecutable(std::string_view path) {
  const std::string text(path);
  if (text.find('\0') != std::string::npos) return failErrno("chmod", text, EINVAL);
  struct stat st {};
  if (::stat(text.c_str(), &st) != 0) return failErrno("chmod", text, errno);
  // The file-type bits are masked off, as chmod takes only the permission and special bits.
  mode_t mode = st.st_mode & 07777;
  if (mode & S_IRUSR) mode |= S_IXUSR;
  if (mode & S_IRGRP) mode |= S_IXGRP;
  if (mode & S_IROTH) mode |= S_IXOTH;
  if (::chmod(text.c_str(), mode) != 0) return failErrno("chmod", text, errno);
  return {};
}

}  // namespace qb::platform
