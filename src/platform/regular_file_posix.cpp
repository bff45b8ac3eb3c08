// FileReader::openRegular (platform/fs.h) on Linux.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/fs.h"
#include "platform/fs_common_posix.h"

namespace qb::platform {

Result<FileReader> FileReader::openRegular(std::string_view path) {
  return openRegular(path, nullptr);
}

Result<FileReader> FileReader::openRegular(std::string_view path,
                                           std::optional<FileInfo>* opened) {
  std::string text(path);
  // A NUL would cut the path short and open another file, so it is refused with EINVAL.
  if (hasNul(text)) return failErrno("open", text, EINVAL);
  int fd;
  // O_NONBLOCK: a FIFO planted in the place of the file cannot hang the open.
  do {
    fd = ::open(text.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  // O_NOFOLLOW makes a symbolic link as the last element fail with ELOOP, which is reported as
  // EACCES, as for any other non-regular file.
  if (fd < 0) return failErrno("open", text, errno == ELOOP ? EACCES : errno);
  FileReader reader(fd, std::move(text));
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failErrno("open", reader.path_, errno);
  // Directories, FIFOs, devices and sockets are refused with EACCES.
  if (!S_ISREG(st.st_mode)) return failErrno("open", reader.path_, EACCES);
  // Taken from the open descriptor, so it describes the file opened, not whatever the path names
  // later.
  if (opened != nullptr) *opened = infoOfStat(st);
  return reader;
}

}  // namespace qb::platform
