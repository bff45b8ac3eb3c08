#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/posix_error.h"
#include "platform/single_instance.h"

namespace qb::platform {

namespace {

// <name>.lock in $XDG_RUNTIME_DIR, which is private to the user; else a file in /tmp that
// carries the user id, since /tmp is shared by all users.
std::string lockPath(std::string_view name) {
  const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  if (runtimeDir != nullptr && *runtimeDir != '\0' && ::stat(runtimeDir, &st) == 0 &&
      S_ISDIR(st.st_mode)) {
    return std::string(runtimeDir) + "/" + std::string(name) + ".lock";
  }
  return "/tmp/" + std::string(name) + "-" + std::to_string(::getuid()) + ".lock";
}

}  // namespace

Result<bool> acquireSingleInstance(std::string_view name) {
  if (name.empty() || name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return fail("single-instance name \"" + std::string(name) + "\" is not a file name");
  }
  const std::string path = lockPath(name);
  // O_NOFOLLOW: in a shared /tmp another user could plant a link to a file of ours.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno;
    return failErrno("open", path, error);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return failErrno("stat", path, error);
  }
  // A file made by another user would let that user hold the lock and keep the service out.
  if (st.st_uid != ::geteuid() || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("lock file " + path + " is not a file of this user", ErrorKind::accessDenied);
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EINTR) continue;
    ::close(fd);
    if (error == EWOULDBLOCK) return false;
    return failErrno("flock", path, error);
  }
  // The descriptor stays open, and the lock held, until the process ends.
  return true;
}

}  // namespace qb::platform
