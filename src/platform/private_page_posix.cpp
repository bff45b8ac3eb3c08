#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <span>
#include <string>
#include <vector>

#include "base/hex.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/posix_error.h"
#include "platform/private_page.h"
#include "platform/process.h"
#include "platform/random.h"

namespace qb::platform {
namespace {

constexpr std::string_view pagePrefix = "compare-";
constexpr std::string_view pageSuffix = ".html";
// Pages of earlier calls younger than this may not have been read by their browser yet.
constexpr std::time_t leftoverAge = 10;

// Closes its descriptor on every way out.
struct Descriptor {
  int fd = -1;
  explicit Descriptor(int value) : fd(value) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// The folder `path`, made if missing, open and checked: a folder (never through a link in its
// last element), the user's own, with no permission for the group or others.
Result<int> openPrivateFolder(const std::string& path) {
  if (path.find('\0') != std::string::npos) return failErrno("mkdir", path, EINVAL);
  const std::string parent = path.substr(0, path.rfind('/'));
  if (!parent.empty()) {
    if (auto made = makeDirectories(parent); !made) return std::unexpected(made.error());
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return failErrno("mkdir", path, errno);
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return failErrno("open", path, errno);
  Descriptor folder(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failErrno("stat", path, errno);
  if (st.st_uid != ::geteuid()) {
    return fail("open " + path + ": the folder belongs to another user", ErrorKind::accessDenied);
  }
  if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) return failErrno("chmod", path, errno);
  folder.fd = -1;
  return fd;
}

// The folder for redirect pages: one of the user's that nobody else can enter.
Result<std::string> pageFolder() {
  for (const char* variable : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME"}) {
    if (auto value = getEnv(variable); value && value->starts_with('/')) {
      return posix_path::join(*value, "quillbright");
    }
  }
  if (auto home = getEnv("HOME"); home && home->starts_with('/')) {
    return posix_path::join(*home, ".cache/quillbright");
  }
  return fail("no private folder for the browser page: neither XDG_RUNTIME_DIR nor HOME is set");
}

// Removes the redirect pages in the folder that are older than leftoverAge: those whose remover
// did not run (the machine went down, the process was ended).
void removeLeftoverPages(int folder) {
  const int listed = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (listed < 0) return;
  DIR* entries = ::fdopendir(listed);
  if (entries == nullptr) {
    ::close(listed);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(entries)) {
    const std::string_view name = entry->d_name;
    if (name.starts_with(pagePrefix) && name.ends_with(pageSuffix)) names.emplace_back(name);
  }
  ::closedir(entries);
  const std::time_t now = std::time(nullptr);
  for (const std::string& name : names) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (now - st.st_mtime < leftoverAge) continue;
    ::unlinkat(folder, name.c_str(), 0);
  }
}

Result<std::string> randomName() {
  std::array<unsigned char, 16> bytes{};
  if (auto filled = randomBytes(std::as_writable_bytes(std::span(bytes))); !filled) {
    return std::unexpected(filled.error());
  }
  return std::string(pagePrefix) + base::hexEncode(std::as_bytes(std::span(bytes))) +
         std::string(pageSuffix);
}

// Writes the page as a new file of the folder, readable by the user alone.
Status writePage(int folder, const std::string& name, const std::string& path,
                 std::string_view page) {
  const int fd = ::openat(folder, name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return failErrno("create", path, errno);
  Descriptor file(fd);
  while (!page.empty()) {
    const ssize_t n = ::write(fd, page.data(), page.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      ::unlinkat(folder, name.c_str(), 0);
      return failErrno("write", path, error);
    }
    page.remove_prefix(static_cast<std::size_t>(n));
  }
  file.fd = -1;
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlinkat(folder, name.c_str(), 0);
    return failErrno("close", path, error);
  }
  return {};
}

}  // namespace

Status makePrivateFolder(std::string_view path) {
  auto fd = openPrivateFolder(std::string(path));
  if (!fd) return std::unexpected(fd.error());
  ::close(*fd);
  return {};
}

Status openSecretUrl(std::string_view url, std::chrono::seconds life) {
  if (url.find('\0') != std::string_view::npos) return fail("invalid URL: it contains a NUL");
  auto folderPath = pageFolder();
  if (!folderPath) return std::unexpected(folderPath.error());
  auto opened = openPrivateFolder(*folderPath);
  if (!opened) return std::unexpected(opened.error());
  Descriptor folder(*opened);
  removeLeftoverPages(folder.fd);

  auto name = randomName();
  if (!name) return std::unexpected(name.error());
  const std::string path = posix_path::join(*folderPath, *name);
  if (auto written = writePage(folder.fd, *name, path, redirectPage(url)); !written) {
    return written;
  }
  if (auto started = startDetached("xdg-open", {path}); !started) {
    ::unlinkat(folder.fd, name->c_str(), 0);
    return started;
  }
  // The page's path is the shell's argument, never part of its command text.
  const std::string remove = "sleep " + std::to_string(life.count()) + "; rm -f -- \"$1\"";
  (void)startDetached("/bin/sh", {"-c", remove, "sh", path});
  return {};
}

}  // namespace qb::platform
