/*
 * Implements the whole-file operations with POSIX calls. Each one copies its path into a string
 * and refuses a path holding a NUL with EINVAL. It then makes one system call or a short sequence
 * of them, and turns errno into an error naming the operation. Only writeNewFile cleans up after
 * itself: it unlinks the half-written file on any failure after creating it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/file_ops.h"
#include "platform/fs_common_posix.h"
#include "platform/posix_error.h"

namespace qb::platform {
namespace {}  // namespace

Result<FileInfo> writeNewFile(std::string_view path, std::span<const std::string_view> pieces) {
  const std::string text(path);
  if (hasNul(text)) return failErrno("create", text, EINVAL);
  int fd;
  do {
    // O_EXCL makes an existing entry fail; an open interrupted by a signal is retried.
    fd = ::open(text.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failErrno("create", text, errno);
  const auto failed = [&](std::unexpected<Error> error) -> Result<FileInfo> {
    ::close(fd);
    ::unlink(text.c_str());
    return error;
  };
  for (const std::string_view piece : pieces) {
    if (auto written = writeAll(fd, piece, text); !written) {
      return failed(std::unexpected(written.error()));
    }
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failed(failErrno("stat", text, errno));
  // A failed close can mean the data was not all written, so the file is removed too; errno is
  // saved first because unlink may change it.
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(text.c_str());
    return failErrno("close", text, error);
  }
  FileInfo info;
  info.size = static_cast<std::int64_t>(st.st_size);
  info.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                 static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  info.fileId = static_cast<std::uint64_t>(st.st_ino);
  return info;
}

Status replaceFile(std::string_view from, std::string_view to) {
  const std::string source(from);
  const std::string target(to);
  if (hasNul(source) || hasNul(target)) return failErrno("rename", source, EINVAL);
  // rename replaces the target in one step; the error names the source path.
  if (::rename(source.c_str(), target.c_str()) != 0) return failErrno("rename", source, errno);
  return {};
}

Status removeFile(std::string_view path) {
  const std::string text(path);
  if (hasNul(text)) return failErrno("remove", text, EINVAL);
  if (::unlink(text.c_str()) != 0) return failErrno("remove", text, errno);
  return {};
}

Status setFileTimes(std::string_view path, std::int64_t ns) {
  const std::string text(path);
  if (hasNul(text)) return failErrno("set times", text, EINVAL);
  // Rounded down to whole seconds, so that a time before 1970 keeps a positive remainder.
  std::int64_t seconds = ns / 1'000'000'000;
  std::int64_t rest = ns % 1'000'000'000;
  // Example: -1 ns gives seconds 0 and rest -1, which become seconds -1 and rest 999999999.
  if (rest < 0) {
    --seconds;
    rest += 1'000'000'000;
  }
  const timespec time{.tv_sec = static_cast<time_t>(seconds), .tv_nsec = static_cast<long>(rest)};
  const timespec times[2] = {time, time};
  if (::utimensat(AT_FDCWD, text.c_str(), times, 0) != 0) {
    return failErrno("set times", text, errno);
  }
  return {};
}

}  // namespace qb::platform
