#pragma once

// File-system calls of the service. Error texts name the operation, the path, a colon and the
// system's reason ("stat /x/y: No such file or directory"); a missing entry gives
// ErrorKind::notFound, a refusal ErrorKind::accessDenied. A path holding a NUL fails before the
// system is asked, as the system would stop at the NUL and act on a shorter path.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace qb::platform {

struct FileInfo {
  bool isDir = false;
  // A link or another entry that is not an ordinary file or folder. On Linux: a symbolic link
  // (seen only by lstatPath), a character or block device or a FIFO; a socket is not special,
  // as an AF_UNIX socket is not on Windows. On Windows: a reparse point of any kind except a
  // data-deduplication one and an AF_UNIX socket (so symbolic links, junctions and mount points
  // are special; seen only by lstatPath), a character device or a named pipe.
  bool special = false;
  std::int64_t size = 0;     // as the system reports it; 0 where it reports none (a device)
  std::int64_t mtimeNs = 0;  // modification time, nanoseconds since 1970-01-01T00:00:00Z
  // The file's number on its volume: no two files that exist at once share it, and a rename
  // keeps it. The inode number on Linux; on Windows the system's file index (NTFS never gives
  // a number again, as it counts each reuse in it).
  std::uint64_t fileId = 0;
};

// Information on the entry at `path`, following links.
Result<FileInfo> statPath(std::string_view path);

// Information on the entry at `path` itself: a link is described, not followed ("lstat").
Result<FileInfo> lstatPath(std::string_view path);

// The names of the entries of `folder`, without "." and "..", sorted in ascending byte order of
// their UTF-8 ("B" before "a"). A folder that is missing, is not a folder or cannot be read
// fails ("open", or "read" when reading stops part-way); there is no partial list.
Result<std::vector<std::string>> listNames(std::string_view folder);

// Creates the folder `path` and every missing folder above it, with default permissions. An
// existing folder (or a link to one) is success; a file in the way fails ("mkdir <that path>")
// with ErrorKind::other.
Status makeDirectories(std::string_view path);

// Writes `bytes` as the whole content of the file at `path`. A missing file is created as an
// ordinary file; an existing one is opened and cut to length zero in place, never replaced: it
// keeps its identity, its attributes (a hidden file stays hidden) and its security settings. A
// read-only file gives an access-denied error. A failed write ("write") closes the file and
// returns the write's error; a failed close ("close") is reported too.
Status rewriteFile(std::string_view path, std::string_view bytes);

// Removes the file or folder at `path` for good, a folder with everything in it. Links are
// removed, never followed: a link inside the folder goes, what it points at stays. On Windows
// a read-only file is removed as well (its attribute is cleared first). Fails ("remove <the
// entry that could not be removed>") at the first entry that cannot be removed; what was
// removed before stays removed.
Status removeTree(std::string_view path);

// Whether a step may wait on the disk or on another write's lock. `never` is for a caller that
// must not wait (the HTTP server's event loop): a step that would wait fails instead with
// ErrorKind::wouldWait, having changed nothing. On Linux a look-up is then answered from the
// cached names only (openat2's RESOLVE_CACHED, Linux 5.12) and a read from the page cache only
// (RWF_NOWAIT), on a file system of a block device only (a network's or a FUSE daemon's may wait
// in its own open or lock); where the system cannot tell, every such step says it would wait, as
// every one does on Windows, which has no open that refuses to wait.
enum class Wait { may, never };

// A file opened for reading, read in pieces; closed when the reader ends. On Linux the open
// does not wait for a writer, so a FIFO cannot hang it; on both systems a folder can be
// opened, and its info() says so.
class FileReader {
 public:
  // Opens `path` for reading, following links ("open").
  static Result<FileReader> open(std::string_view path);
  // Opens `path` for reading when its last element is an ordinary file ("open"): a link there
  // is never followed (O_NOFOLLOW; on Windows FILE_FLAG_OPEN_REPARSE_POINT, and a reparse point
  // is refused), and a folder, device or pipe is refused after the open, before any read.
  static Result<FileReader> openRegular(std::string_view path);
  // As openRegular, and fills `opened` with what info() would say, from the look the open took
  // anyway: one call to the system fewer.
  static Result<FileReader> openRegular(std::string_view path, std::optional<FileInfo>* opened);
  // A second reader of the same open file, sharing its position ("open"): it may outlive this
  // one.
  Result<FileReader> duplicate() const;

  FileReader(FileReader&& other) noexcept;
  FileReader& operator=(FileReader&& other) noexcept;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader();

  // Information on the open file ("stat").
  Result<FileInfo> info() const;
  // Reads into `buffer`: the number of bytes read, 0 at the end of the file ("read"). With
  // Wait::never, fewer bytes than are there when only those are in memory.
  Result<std::size_t> read(std::span<char> buffer, Wait wait = Wait::may);

  // The descriptor, or the HANDLE on Windows, for the platform's own calls on the open file.
  std::intptr_t nativeHandle() const { return handle_; }

 private:
  friend class Folder;
  FileReader(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  void close();

  std::intptr_t handle_ = -1;  // the descriptor, or the HANDLE on Windows; -1 when closed
  std::string path_;           // for the error texts
};

}  // namespace qb::platform
