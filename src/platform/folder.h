#pragma once

// Files reached from an open folder. Every step is taken relative to a folder that was opened
// and checked, never by a path string built again after the check: a folder or file that a
// local process swaps for a link afterwards leads nowhere else. On Linux the folder is a
// descriptor and the steps are the *at calls (openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS, else openat with O_NOFOLLOW); on Windows a handle and NtCreateFile
// relative to it, reparse points opened as themselves and refused from the handle's own
// attributes.
//
// A name is one element: the caller has refused separators, "." and ".." (service::validName).
// A link, junction or other special entry (see FileInfo) where a file or folder is asked for
// gives ErrorKind::special. Error texts name the operation and the path as the other file-system
// calls do (the folder's path joined with the name, for reading only).

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/fs.h"

namespace qb::platform {

// How long a read or a write waits for the lock of a file that another write (or another
// program) holds.
inline constexpr std::chrono::seconds lockPatience{60};

// One entry of a listing.
struct FolderEntry {
  std::string name;  // the exact name: bytes on Linux, WTF-8 on Windows
  FileInfo info;     // not following links: a link is special
};

// What a file step does with a link in the place of its last element: refuse it (every step
// inside a compared folder), or follow it (the compared file itself, as the user named it).
enum class LastLink { refuse, follow };

class Folder {
 public:
  // Opens the folder at `path`, following links: the compared item as the user named it. A file
  // fails with "open <path>: Not a directory" (notFound), as the system says.
  static Result<Folder> open(std::string_view path, Wait wait = Wait::may);

  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

  // The path the folder was reached by, for error texts and the trash's record.
  const std::string& path() const { return path_; }
  // `name` joined to path(), for error texts.
  std::string pathOf(std::string_view name) const;

  // The folder `name` inside this one. A file gives notFound ("open ...: Not a directory").
  Result<Folder> openFolder(std::string_view name, Wait wait = Wait::may) const;

  // Information on the open folder itself.
  Result<FileInfo> info() const;
  // Information on the entry `name` itself, not following a link ("lstat").
  Result<FileInfo> entryInfo(std::string_view name, Wait wait = Wait::may) const;
  // Every entry but "." and "..", in ascending byte order of the names, described without
  // following links; an entry gone or unreadable by the time it is described is left out.
  Result<std::vector<FolderEntry>> list() const;

  // Opens the file (or folder: its info() tells) `name` for reading, sharing a lock with other
  // readers that a write of the same file waits for (and that waits for a write in progress,
  // unless Wait::never).
  Result<FileReader> openFile(std::string_view name, LastLink last = LastLink::refuse,
                              Wait wait = Wait::may) const;

  // Writes `bytes` as the whole content of the file `name`, creating it as an ordinary file when
  // missing, and gives its information afterwards. An existing file is rewritten in place, never
  // replaced: it keeps its identity, permissions, links and attributes. While it runs the file
  // holds a lock that other writes and openFile of the same file wait for. The new size is
  // reserved before any byte of content is written, so a disk without room fails with
  // ErrorKind::noSpace and leaves the old content whole; the file is written from its start
  // without cutting it first, and cut to the new length last. A failure after the first byte of
  // content says so in its text ("... the file is partly written").
  Result<FileInfo> writeFile(std::string_view name, std::string_view bytes,
                             LastLink last = LastLink::refuse) const;

  // Makes the folder `name`, with default permissions. An existing folder is success; anything
  // else in its place fails ("mkdir ...: File exists").
  Status makeFolder(std::string_view name) const;

  // Removes the entry `name` for good, a folder with everything in it; links inside are removed,
  // never followed ("remove <entry>").
  Status remove(std::string_view name) const;

  // Moves the entry `name` to the desktop's trash, a folder with everything in it. On Linux after
  // the freedesktop.org Trash specification, by rename from this folder: the .trashinfo is
  // written first, into $XDG_DATA_HOME/Trash when the item is on the file system of that folder,
  // else into the item's file system's $topdir/.Trash-$uid. On Windows the item is opened
  // relative to this folder, its final path is checked to be inside this folder's, and that path
  // goes to the Recycle Bin (moveToTrash). Where there is no trash this fails; nothing is ever
  // deleted for good instead.
  Status trash(std::string_view name) const;

  // The descriptor, or the HANDLE on Windows.
  std::intptr_t nativeHandle() const { return handle_; }

 private:
  Folder(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  void close();

  std::intptr_t handle_ = -1;
  std::string path_;
};

// For tests: take every step as where openat2 is missing (`openatWalk`), and write as where
// the file system cannot reserve space (`noReservation`). Linux only; Windows ignores it.
void setFolderFallbacksForTests(bool openatWalk, bool noReservation);

// For tests: every step asked not to wait says it would, as where the system cannot tell.
void refuseNoWaitStepsForTests(bool refuse);

}  // namespace qb::platform
