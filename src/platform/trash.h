#pragma once

// Deletion that the user can undo: items go to the desktop's trash (the Recycle Bin on Windows),
// from where the desktop's own means restore them.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace qb::platform {

// Moves the item at `path`, a full path to an existing file or folder that is not a link, to the
// trash; a folder goes with everything in it. Nothing is ever deleted for good: where there is no
// trash, this fails. A path holding a NUL fails before any call.
//
// On Windows: the shell's file operation (SHFileOperationW of the System32 shell32.dll, bound at
// the first call and kept) moves the item to the Recycle Bin, silently and without questions; its
// outcome is judged by judgeShellDelete. A shell that cannot be bound gives "the Recycle Bin is
// not available: <reason>". No Windows error is notFound or accessDenied.
//
// On Linux: Folder::trash in the folder that holds the item, after the freedesktop.org Trash
// specification: the item goes to $XDG_DATA_HOME/Trash (or to its file system's
// $topdir/.Trash-$uid) with a .trashinfo naming its original path, written first. Errors read
// "trash <path>: <reason>"; a missing item is notFound, a trash that cannot be used other.
Status moveToTrash(std::string_view path);

// What the Windows shell's file operation reported for one deletion.
struct ShellDeleteReport {
  std::uint32_t result = 0;  // the call's return value, read as a Windows error code
  bool aborted = false;      // the record's fAnyOperationsAborted
};

// How a deletion through the Windows shell ended, judged in this order: a non-zero result fails
// with "SHFileOperation failed: " and resultText(result); an abort with "deletion was cancelled",
// even when the item is gone; an item that stillThere() with "the item could not be deleted".
// Otherwise the item is gone and the deletion succeeded. The kind is always ErrorKind::other.
Status judgeShellDelete(const ShellDeleteReport& report,
                        const std::function<std::string(std::uint32_t)>& resultText,
                        const std::function<bool()>& stillThere);

}  // namespace qb::platform
