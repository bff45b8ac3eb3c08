#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "base/hex.h"
#include "platform/folder.h"
#include "platform/fs_common_posix.h"
#include "platform/posix_error.h"

namespace qb::platform {

namespace {

// Whether openat2 is there to ask; false once the kernel said ENOSYS (before Linux 5.6, or a
// sandbox that hides it), and then each step is an openat with O_NOFOLLOW.
std::atomic<bool> openat2Works{true};

std::atomic<bool> openatWalkForced{false};
std::atomic<bool> reservationOff{false};
std::atomic<bool> noWaitOff{false};
// Whether openat2 knows RESOLVE_CACHED; false once it said it does not (before Linux 5.12).
std::atomic<bool> cachedLookupWorks{true};
bool forceOpenatWalk() { return openatWalkForced.load(std::memory_order_relaxed); }
bool forceNoReservation() { return reservationOff.load(std::memory_order_relaxed); }

// An error of one step on `path`: a link refused by O_NOFOLLOW or RESOLVE_NO_SYMLINKS is special.
std::unexpected<Error> failAt(std::string_view operation, const std::string& path, int error) {
  auto failure = failErrno(operation, path, error);
  if (error == ELOOP) failure.error().kind = ErrorKind::special;
  return failure;
}

// Opens `name` in `dirFd` without following a link in its place (unless `follow`): openat2
// confined beneath the folder with no link of any kind, else openat with O_NOFOLLOW. Retries
// when interrupted; -1 with errno set on failure.
int openBeneath(int dirFd, const std::string& name, int flags, mode_t mode, bool follow) {
  for (;;) {
    int fd = -1;
    if (follow) {
      fd = ::openat(dirFd, name.c_str(), flags, mode);
    } else if (openat2Works.load(std::memory_order_relaxed) && !forceOpenatWalk()) {
      open_how how{};
      how.flags = static_cast<std::uint64_t>(flags);
      how.mode = (flags & O_CREAT) != 0 ? mode : 0;
      how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
      fd = static_cast<int>(::syscall(SYS_openat2, dirFd, name.c_str(), &how, sizeof how));
      if (fd < 0 && errno == ENOSYS) {
        openat2Works.store(false, std::memory_order_relaxed);
        continue;
      }
    } else {
      fd = ::openat(dirFd, name.c_str(), flags | O_NOFOLLOW, mode);
    }
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// As openBeneath, with the same confinement, but answered from the cached names only, and on the
// file system of `dirFd` only (`onMount`): -1 with errno EAGAIN when the look-up would read the
// disk or leave that file system, and wherever the system cannot tell (no openat2, or no
// RESOLVE_CACHED in it).
int openCached(int dirFd, const std::string& name, int flags, bool follow, bool onMount = true) {
  if (noWaitRefused() || !cachedLookupWorks.load(std::memory_order_relaxed) ||
      !openat2Works.load(std::memory_order_relaxed) || forceOpenatWalk()) {
    errno = EAGAIN;
    return -1;
  }
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_CACHED;
  if (!follow) how.resolve |= RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  if (onMount) how.resolve |= RESOLVE_NO_XDEV;
  for (;;) {
    const auto fd = static_cast<int>(::syscall(SYS_openat2, dirFd, name.c_str(), &how, sizeof how));
    if (fd >= 0) return fd;
    if (errno == EINTR) continue;
    if (errno == ENOSYS) openat2Works.store(false, std::memory_order_relaxed);
    // An unknown resolve flag is EINVAL; nothing else this asks for is.
    if (errno == EINVAL) cachedLookupWorks.store(false, std::memory_order_relaxed);
    if (errno == ENOSYS || errno == EINVAL || errno == EXDEV) errno = EAGAIN;
    return -1;
  }
}

// Whether the file system of `fd` lies on a block device of this machine (ext4, XFS, F2FS,
// FAT...), asked with AT_STATX_DONT_SYNC, which never asks a server. Network file systems and
// FUSE have no device (major 0): their own open, lock or attribute calls may wait on a server or
// a daemon whatever is cached, so they, and the others without a device (Btrfs, tmpfs,
// overlays), are left to a worker.
bool onBlockDevice(int fd) {
  struct statx st {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_TYPE, &st) != 0) return false;
  return st.stx_dev_major != 0;
}

// The folder at `path`, following links, when every step of the way is cached and it lies on a
// block device (onBlockDevice); -1 with errno set on failure, EAGAIN when it would wait. The
// folder is looked up as a path first (O_PATH opens nothing), so that the open of a network or
// FUSE file system is never called; every later step stays on its file system (RESOLVE_NO_XDEV).
int openFolderCached(const char* path) {
  const int where = openCached(AT_FDCWD, path, O_PATH | O_DIRECTORY | O_CLOEXEC, true, false);
  if (where < 0) return -1;
  int fd = -1;
  if (!onBlockDevice(where)) {
    errno = EAGAIN;
  } else {
    fd = openCached(where, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, false);
  }
  const int error = errno;
  ::close(where);
  errno = error;
  return fd;
}

// Information on `name` in `dirFd` itself, not following a link, from the cached names only:
// the entry opened as a path (O_PATH, which reads nothing) and described from the open inode.
// -1 with errno set on failure, EAGAIN when it would wait.
int lstatCached(int dirFd, const std::string& name, struct stat& st) {
  const int fd = openCached(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC, false);
  if (fd < 0) return -1;
  const int described = ::fstat(fd, &st);
  const int error = errno;
  ::close(fd);
  errno = error;
  return described;
}

bool isSpecial(const struct stat& st) {
  return S_ISLNK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ||
         S_ISFIFO(st.st_mode);
}

// Waits for the lock of the whole open file: shared for readers, exclusive for a writer. An
// open file description's lock (F_OFD_SETLK) belongs to the file itself, so every open of one
// file meets it whatever path led there, and it ends when the last descriptor of that open
// closes (a reply that sends the file later holds a duplicate). Another program may hold a lock
// of the same kind for as long as it likes, so the wait is bounded (lockPatience).
Status lockWhole(int fd, bool exclusive, const std::string& path, Wait wait = Wait::may) {
  struct flock lock {};
  lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end, however far the file grows
  const auto deadline = std::chrono::steady_clock::now() + lockPatience;
  auto pause = std::chrono::milliseconds(1);
  while (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EACCES) return failErrno("lock", path, errno);
    if (wait == Wait::never) return wouldWait("lock", path);
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail("lock " + path + ": the file stayed in use by another write");
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  return {};
}

// Writes all of `bytes` at `offset` ("write <path>").
Status writeAllAt(int fd, std::string_view bytes, off_t offset, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return failErrno("write", path, written < 0 ? errno : EIO);
    bytes.remove_prefix(static_cast<std::size_t>(written));
    offset += written;
  }
  return {};
}

// `failure` with `note` after its text.
std::unexpected<Error> noted(std::unexpected<Error> failure, std::string_view note) {
  failure.error().message += note;
  return failure;
}

constexpr std::string_view unchanged = "; the file is unchanged";
constexpr std::string_view partly = "; the file is partly written";

// Makes room for `size` bytes of new content in the open file whose size is `oldSize`, before
// any of its bytes changes. fallocate with FALLOC_FL_KEEP_SIZE reserves the blocks (holes
// included) without changing what the file holds. Where the file system cannot reserve, the
// part of the new content beyond the old end is written there first, which takes the new blocks;
// when that fails the file is cut back to its old size, and its old bytes were never touched.
Status reserve(int fd, std::string_view bytes, off_t oldSize, const std::string& path) {
  const auto size = static_cast<off_t>(bytes.size());
  if (size == 0) return {};
  int result;
  do {
    result = forceNoReservation() ? (errno = EOPNOTSUPP, -1)
                                  : ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return {};
  const int error = errno;
  if (error != EOPNOTSUPP && error != ENOSYS) {
    // Blocks it took before failing are given back: a cut to the same size drops those past
    // the end.
    (void)::ftruncate(fd, oldSize);
    return noted(failErrno("reserve", path, error), unchanged);
  }
  if (size <= oldSize) return {};
  if (auto tail = writeAllAt(fd, bytes.substr(static_cast<std::size_t>(oldSize)), oldSize, path);
      !tail) {
    (void)::ftruncate(fd, oldSize);
    return noted(std::unexpected(tail.error()), unchanged);
  }
  return {};
}

// Closes its descriptor on every way out.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The folder that holds the trash of items on `device`: the user's own when it is on that file
// system, else $topdir/.Trash-$uid, made when missing, at the top of the mount that holds
// `itemFolder` (the folder's path, only used to find that mount). `topdir` gets the mount's
// path, empty for the user's own trash.
Result<UniqueFd> trashFolder(dev_t device, const std::string& itemFolder, std::string& topdir);

// The trash's folder `name` in `trashFd`, made when missing; a link there is refused.
Result<UniqueFd> trashPart(int trashFd, const char* name, const std::string& trashPath) {
  if (::mkdirat(trashFd, name, 0700) != 0 && errno != EEXIST) {
    return failErrno("mkdir", trashPath + "/" + name, errno);
  }
  const int fd = openBeneath(trashFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, false);
  if (fd < 0) return failAt("open", trashPath + "/" + name, errno);
  return UniqueFd(fd);
}

// `path` percent-encoded as the trash's Path= keeps it: every byte but the unreserved ones and
// "/" escaped.
std::string trashEscape(std::string_view path) {
  std::string out;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += c;
    } else {
      out += '%';
      base::appendHexByte(out, byte, base::HexCase::upper);
    }
  }
  return out;
}

// Makes the folder `path` and those above it, owner only, not following links ("mkdir").
Result<UniqueFd> openOrMakeDirs(const std::string& path) {
  UniqueFd current(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (current.get() < 0) return failErrno("open", "/", errno);
  std::size_t start = 0;
  std::string sofar;
  while (start < path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    const std::string element = path.substr(start, slash - start);
    start = slash + 1;
    if (element.empty() || element == ".") continue;
    sofar += "/" + element;
    if (::mkdirat(current.get(), element.c_str(), 0700) != 0 && errno != EEXIST) {
      return failErrno("mkdir", sofar, errno);
    }
    // The folders above the trash are the user's own ($HOME, $XDG_DATA_HOME), which may be
    // links; the trash's own parts are not followed (trashPart).
    const int fd = ::openat(current.get(), element.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failErrno("open", sofar, errno);
    current = UniqueFd(fd);
  }
  return current;
}

Result<UniqueFd> trashFolder(dev_t device, const std::string& itemFolder, std::string& topdir) {
  std::string home;
  if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome && dataHome[0] == '/') {
    home = std::string(dataHome) + "/Trash";
  } else if (const char* user = std::getenv("HOME"); user && user[0] == '/') {
    home = std::string(user) + "/.local/share/Trash";
  }
  if (!home.empty()) {
    // The user's trash is used when its nearest existing folder is on the item's file system.
    std::string probe = home;
    struct stat st {};
    while (::stat(probe.c_str(), &st) != 0 && probe.size() > 1) {
      probe = probe.substr(0, std::max<std::size_t>(probe.rfind('/'), 1));
    }
    if (st.st_dev == device) {
      topdir.clear();
      auto fd = openOrMakeDirs(home);
      if (!fd) return std::unexpected(fd.error());
      return fd;
    }
  }
  // The top of the mount: the last folder above the item still on its file system.
  std::string top = itemFolder;
  for (;;) {
    const std::size_t slash = top.rfind('/');
    if (slash == std::string::npos) return fail("trash " + itemFolder + ": no trash folder");
    const std::string parent = slash == 0 ? "/" : top.substr(0, slash);
    struct stat st {};
    if (parent == top || ::stat(parent.c_str(), &st) != 0 || st.st_dev != device) break;
    top = parent;
  }
  topdir = top;
  UniqueFd topFd(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (topFd.get() < 0) return failErrno("open", top, errno);
  const std::string name = ".Trash-" + std::to_string(::getuid());
  if (::mkdirat(topFd.get(), name.c_str(), 0700) != 0 && errno != EEXIST) {
    return failErrno("mkdir", top + "/" + name, errno);
  }
  const int fd = openBeneath(topFd.get(), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, false);
  if (fd < 0) return failAt("open", top + "/" + name, errno);
  UniqueFd trash(fd);
  // Another user's folder of that name, or one others may write, is not this user's trash.
  struct stat st {};
  if (::fstat(trash.get(), &st) != 0) return failErrno("stat", top + "/" + name, errno);
  if (st.st_uid != ::getuid() || (st.st_mode & 0077) != 0) {
    return fail("trash " + top + "/" + name + ": not a trash folder of this user",
                ErrorKind::accessDenied);
  }
  return trash;
}

// The local time as the .trashinfo's DeletionDate keeps it.
std::string deletionDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

}  // namespace

Result<Folder> Folder::open(std::string_view path, Wait wait) {
  std::string text(path);
  if (hasNul(text)) return failErrno("open", text, EINVAL);
  constexpr int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  const char* name = text.empty() ? "." : text.c_str();
  int fd;
  if (wait == Wait::never) {
    fd = openFolderCached(name);
    if (fd < 0 && errno == EAGAIN) return wouldWait("open", text);
  } else {
    do {
      fd = ::open(name, flags);
    } while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) return failErrno("open", text, errno);
  return Folder(fd, std::move(text));
}

void Folder::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

std::string Folder::pathOf(std::string_view name) const {
  std::string path = path_;
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

Result<Folder> Folder::openFolder(std::string_view name, Wait wait) const {
  std::string path = pathOf(name);
  const std::string element(name);
  if (hasNul(element)) return failErrno("open", path, EINVAL);
  const int dirFd = static_cast<int>(handle_);
  constexpr int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  const bool cached = wait == Wait::never;
  const int fd = cached ? openCached(dirFd, element, flags, false)
                        : openBeneath(dirFd, element, flags, 0, false);
  if (fd < 0) {
    const int error = errno;
    if (cached && error == EAGAIN) return wouldWait("open", path);
    // openat with O_NOFOLLOW and O_DIRECTORY says "Not a directory" of a link.
    struct stat st {};
    if (error == ENOTDIR) {
      const int described =
          cached ? lstatCached(dirFd, element, st)
                 : ::fstatat(dirFd, element.c_str(), &st, AT_SYMLINK_NOFOLLOW);
      if (described != 0 && cached && errno == EAGAIN) return wouldWait("open", path);
      if (described == 0 && S_ISLNK(st.st_mode)) return failAt("open", path, ELOOP);
    }
    return failAt("open", path, error);
  }
  return Folder(fd, std::move(path));
}

Result<FileInfo> Folder::info() const {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) return failErrno("stat", path_, errno);
  return infoOfStat(st);
}

Result<FileInfo> Folder::entryInfo(std::string_view name, Wait wait) const {
  const std::string element(name);
  if (hasNul(element)) return failErrno("lstat", pathOf(name), EINVAL);
  struct stat st {};
  if (wait == Wait::never) {
    if (lstatCached(static_cast<int>(handle_), element, st) != 0) {
      if (errno == EAGAIN) return wouldWait("lstat", pathOf(name));
      return failErrno("lstat", pathOf(name), errno);
    }
  } else if (::fstatat(static_cast<int>(handle_), element.c_str(), &st, AT_SYMLINK_NOFOLLOW) !=
             0) {
    return failErrno("lstat", pathOf(name), errno);
  }
  return infoOfStat(st);
}

Result<std::vector<FolderEntry>> Folder::list() const {
  // A descriptor of its own, read from the start: fdopendir takes it over.
  const int fd = ::openat(static_cast<int>(handle_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failErrno("open", path_, errno);
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    return failErrno("open", path_, error);
  }
  std::vector<FolderEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      const int error = errno;
      ::closedir(dir);
      if (error != 0) return failErrno("read", path_, error);
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entries.push_back(FolderEntry{std::string(name), infoOfStat(st)});
  }
  // std::string compares its bytes as unsigned values: the order of the bytes.
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return entries;
}

void setFolderFallbacksForTests(bool openatWalk, bool noReservation) {
  openatWalkForced.store(openatWalk);
  reservationOff.store(noReservation);
}

void refuseNoWaitStepsForTests(bool refuse) { noWaitOff.store(refuse); }

bool noWaitRefused() { return noWaitOff.load(std::memory_order_relaxed); }

Result<FileReader> Folder::openFile(std::string_view name, LastLink last, Wait wait) const {
  const bool follow = last == LastLink::follow;
  const Folder& folder = *this;
  std::string path = folder.pathOf(name);
  const std::string element(name);
  if (hasNul(element)) return failErrno("open", path, EINVAL);
  // O_NONBLOCK: a FIFO put in the file's place does not hang the open.
  constexpr int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  const int dirFd = static_cast<int>(folder.nativeHandle());
  UniqueFd fd(wait == Wait::never ? openCached(dirFd, element, flags, follow)
                                  : openBeneath(dirFd, element, flags, 0, follow));
  if (fd.get() < 0) {
    if (wait == Wait::never && errno == EAGAIN) return wouldWait("open", path);
    return failAt("open", path, errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failErrno("stat", path, errno);
  if (isSpecial(st)) return failAt("open", path, ELOOP);
  if (S_ISREG(st.st_mode)) {
    if (auto locked = lockWhole(fd.get(), false, path, wait); !locked) {
      return std::unexpected(locked.error());
    }
  }
  return FileReader(fd.release(), std::move(path));
}

Result<FileInfo> Folder::writeFile(std::string_view name, std::string_view bytes,
                                   LastLink last) const {
  const bool follow = last == LastLink::follow;
  const Folder& folder = *this;
  const std::string path = folder.pathOf(name);
  const std::string element(name);
  if (hasNul(element)) return failErrno("open", path, EINVAL);
  // No O_TRUNC: the old content stays until the new one is sure. O_NONBLOCK makes a FIFO put in
  // the file's place fail at once instead of waiting for a reader. A file this write makes is
  // removed again when no content could be written.
  const int dirFd = static_cast<int>(folder.nativeHandle());
  constexpr int flags = O_WRONLY | O_CLOEXEC | O_NONBLOCK;
  bool created = false;
  UniqueFd fd(-1);
  // Another writer may make the file between the two opens; then it is opened as it is.
  for (int attempt = 0; attempt < 3 && fd.get() < 0; ++attempt) {
    fd = UniqueFd(openBeneath(dirFd, element, flags, 0, follow));
    if (fd.get() >= 0 || errno != ENOENT) break;
    fd = UniqueFd(openBeneath(dirFd, element, flags | O_CREAT | O_EXCL, 0666, follow));
    created = fd.get() >= 0;
    if (!created && errno != EEXIST) break;
  }
  if (fd.get() < 0) return noted(failAt("open", path, errno), unchanged);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failErrno("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return failAt("open", path, ELOOP);
  if (auto locked = lockWhole(fd.get(), true, path); !locked) {
    return noted(std::unexpected(locked.error()), unchanged);
  }
  // The size now that the lock is held: a write that came first may have changed it.
  if (::fstat(fd.get(), &st) != 0) return failErrno("stat", path, errno);
  if (auto reserved = reserve(fd.get(), bytes, st.st_size, path); !reserved) {
    if (created) ::unlinkat(dirFd, element.c_str(), 0);
    return std::unexpected(reserved.error());
  }
  if (auto written = writeAllAt(fd.get(), bytes, 0, path); !written) {
    return noted(std::unexpected(written.error()), partly);
  }
  int cut;
  do {
    cut = ::ftruncate(fd.get(), static_cast<off_t>(bytes.size()));
  } while (cut != 0 && errno == EINTR);
  if (cut != 0) return noted(failErrno("truncate", path, errno), partly);
  if (::fstat(fd.get(), &st) != 0) return failErrno("stat", path, errno);
  if (::close(fd.release()) != 0) return failErrno("close", path, errno);
  return infoOfStat(st);
}

Status Folder::makeFolder(std::string_view name) const {
  const std::string path = pathOf(name);
  const std::string element(name);
  if (hasNul(element)) return failErrno("mkdir", path, EINVAL);
  if (::mkdirat(static_cast<int>(handle_), element.c_str(), 0777) == 0) return {};
  const int error = errno;
  struct stat st {};
  if (error == EEXIST &&
      ::fstatat(static_cast<int>(handle_), element.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    if (S_ISLNK(st.st_mode)) return failAt("mkdir", path, ELOOP);
  }
  return failErrno("mkdir", path, error);
}

Status Folder::remove(std::string_view name) const {
  const std::string element(name);
  if (hasNul(element)) return failErrno("remove", pathOf(name), EINVAL);
  return removeAt(static_cast<int>(handle_), element.c_str(), pathOf(name), true);
}

Status Folder::trash(std::string_view name) const {
  const std::string path = pathOf(name);
  const std::string element(name);
  if (hasNul(element)) return failErrno("trash", path, EINVAL);
  struct stat st {};
  if (::fstatat(static_cast<int>(handle_), element.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return failErrno("trash", path, errno);
  }
  // A trash that cannot be used is named after the item; the item itself is there.
  const auto unusable = [&](const Error& error) {
    return fail("trash " + path + ": " + error.message, ErrorKind::other);
  };
  std::string topdir;
  auto trashFd = trashFolder(st.st_dev, path_, topdir);
  if (!trashFd) return unusable(trashFd.error());
  const std::string trashPath =
      topdir.empty() ? "the trash" : topdir + "/.Trash-" + std::to_string(::getuid());
  auto files = trashPart(trashFd->get(), "files", trashPath);
  if (!files) return unusable(files.error());
  auto info = trashPart(trashFd->get(), "info", trashPath);
  if (!info) return unusable(info.error());

  // The record's path: absolute in the user's trash, relative to the top in a mount's.
  std::string original = path;
  if (!topdir.empty() && topdir != "/" && original.starts_with(topdir + "/")) {
    original = original.substr(topdir.size() + 1);
  }
  const std::string record = "[Trash Info]\nPath=" + trashEscape(original) +
                             "\nDeletionDate=" + deletionDate() + "\n";
  // A name of its own in the trash, claimed by making its .trashinfo before the item moves.
  for (int attempt = 1; attempt < 10000; ++attempt) {
    const std::string stored = attempt == 1 ? element : element + "." + std::to_string(attempt);
    const std::string infoName = stored + ".trashinfo";
    const int infoFd = ::openat(info->get(), infoName.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (infoFd < 0) {
      if (errno == EEXIST) continue;
      return failErrno("trash", path, errno);
    }
    auto written = writeAll(infoFd, record, path);
    const bool closed = ::close(infoFd) == 0;
    if (!written || !closed) {
      ::unlinkat(info->get(), infoName.c_str(), 0);
      return written ? failErrno("trash", path, EIO) : std::unexpected(written.error());
    }
    // RENAME_NOREPLACE: an item already stored under this name without a record stays.
    if (::renameat2(static_cast<int>(handle_), element.c_str(), files->get(), stored.c_str(),
                    RENAME_NOREPLACE) == 0) {
      return {};
    }
    const int error = errno;
    ::unlinkat(info->get(), infoName.c_str(), 0);
    if (error == EEXIST) continue;
    return failErrno("trash", path, error);
  }
  return fail("trash " + path + ": no free name in the trash");
}

}  // namespace qb::platform
