#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/fs.h"
#include "platform/fs_common_posix.h"
#include "platform/posix_error.h"

namespace qb::platform {

namespace {

FileInfo infoOf(const struct stat& st) {
  FileInfo info;
  info.isDir = S_ISDIR(st.st_mode);
  // A socket is left out: it holds no data that a link could lead to, as on Windows.
  info.special =
      S_ISLNK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode);
  info.size = static_cast<std::int64_t>(st.st_size);
  info.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                 static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  info.fileId = static_cast<std::uint64_t>(st.st_ino);
  return info;
}

// `path` without the slashes at its end; "/" stays.
std::string_view withoutTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

Status makeAll(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return failErrno("mkdir", path, EEXIST);
  }
  const std::string_view trimmed = withoutTrailingSlashes(path);
  const std::size_t slash = trimmed.rfind('/');
  if (slash != std::string_view::npos) {
    const std::string parent(withoutTrailingSlashes(trimmed.substr(0, slash == 0 ? 1 : slash)));
    if (parent != trimmed) {
      if (auto made = makeAll(parent); !made) return made;
    }
  }
  if (::mkdir(path.c_str(), 0777) != 0) {
    const int error = errno;
    // Another process may have made it in the meantime.
    if (error == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return failErrno("mkdir", path, error);
  }
  return {};
}

// The names in an open folder, without "." and "..".
Result<std::vector<std::string>> readNames(DIR* dir, std::string_view path) {
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) return failErrno("read", path, errno);
      return names;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

}  // namespace

Status removeAt(int dirFd, const char* name, const std::string& path, bool top) {
  const auto failed = [&](int error) -> Status {
    if (!top && error == ENOENT) return {};
    return failErrno("remove", path, error);
  };
  struct stat st {};
  if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return failed(errno);
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dirFd, name, 0) != 0) return failed(errno);
    return {};
  }
  const int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    return failed(error);
  }
  // All names are read before any is removed: removing entries while the folder is being read
  // may make the reading skip some.
  auto names = readNames(dir, path);
  Status removed;
  if (!names) {
    removed = std::unexpected(names.error());
  } else {
    const std::string prefix = path.ends_with('/') ? path : path + "/";
    for (const std::string& entry : *names) {
      removed = removeAt(::dirfd(dir), entry.c_str(), prefix + entry, false);
      if (!removed) break;
    }
  }
  ::closedir(dir);
  if (!removed) return removed;
  if (::unlinkat(dirFd, name, AT_REMOVEDIR) != 0) return failed(errno);
  return {};
}

FileInfo infoOfStat(const struct stat& st) { return infoOf(st); }

Result<FileInfo> statPath(std::string_view path) {
  const std::string text(path);
  if (hasNul(text)) return failErrno("stat", text, EINVAL);
  struct stat st {};
  if (::stat(text.c_str(), &st) != 0) return failErrno("stat", text, errno);
  return infoOf(st);
}

Result<FileInfo> lstatPath(std::string_view path) {
  const std::string text(path);
  if (hasNul(text)) return failErrno("lstat", text, EINVAL);
  struct stat st {};
  if (::lstat(text.c_str(), &st) != 0) return failErrno("lstat", text, errno);
  return infoOf(st);
}

Result<std::vector<std::string>> listNames(std::string_view folder) {
  const std::string text(folder);
  if (hasNul(text)) return failErrno("open", text, EINVAL);
  DIR* dir = ::opendir(text.c_str());
  if (dir == nullptr) return failErrno("open", text, errno);
  auto names = readNames(dir, text);
  ::closedir(dir);
  // std::string compares its bytes as unsigned values: the order of the UTF-8 bytes.
  if (names) std::sort(names->begin(), names->end());
  return names;
}

Status makeDirectories(std::string_view path) {
  const std::string text(path);
  if (hasNul(text)) return failErrno("mkdir", text, EINVAL);
  return makeAll(text);
}

Status rewriteFile(std::string_view path, std::string_view bytes) {
  const std::string text(path);
  if (hasNul(text)) return failErrno("open", text, EINVAL);
  // O_TRUNC cuts the existing file in place. O_NONBLOCK makes a FIFO that took the file's
  // place fail at once instead of waiting for a reader; ordinary files ignore it.
  int fd;
  do {
    fd = ::open(text.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failErrno("open", text, errno);
  if (auto written = writeAll(fd, bytes, text); !written) {
    ::close(fd);
    return written;
  }
  if (::close(fd) != 0) return failErrno("close", text, errno);
  return {};
}

Status removeTree(std::string_view path) {
  const std::string text(path);
  if (hasNul(text)) return failErrno("remove", text, EINVAL);
  // A slash at the end would make the first look-up follow a link to a folder.
  const std::string trimmed(withoutTrailingSlashes(text));
  return removeAt(AT_FDCWD, trimmed.c_str(), trimmed, true);
}

Result<FileReader> FileReader::open(std::string_view path) {
  std::string text(path);
  if (hasNul(text)) return failErrno("open", text, EINVAL);
  int fd;
  do {
    fd = ::open(text.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failErrno("open", text, errno);
  return FileReader(fd, std::move(text));
}

Result<FileReader> FileReader::duplicate() const {
  const int fd = ::fcntl(static_cast<int>(handle_), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return failErrno("open", path_, errno);
  return FileReader(fd, path_);
}

void FileReader::close() {
  // Only reading was done, so a failing close loses nothing.
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

Result<FileInfo> FileReader::info() const {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) return failErrno("stat", path_, errno);
  return infoOf(st);
}

Result<std::size_t> FileReader::read(std::span<char> buffer, Wait wait) {
  if (wait == Wait::never) {
    if (noWaitRefused()) return wouldWait("read", path_);
    // At the file's position (-1), from the page cache only. A file system that cannot say
    // (EOPNOTSUPP) or a kernel without preadv2 would have the read wait.
    iovec piece{buffer.data(), buffer.size()};
    for (;;) {
      const ssize_t got = ::preadv2(static_cast<int>(handle_), &piece, 1, -1, RWF_NOWAIT);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL) {
        return wouldWait("read", path_);
      }
      return failErrno("read", path_, errno);
    }
  }
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return failErrno("read", path_, errno);
  }
}

}  // namespace qb::platform
