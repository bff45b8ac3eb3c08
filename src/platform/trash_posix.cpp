#include <cerrno>
#include <string>

#include "platform/folder.h"
#include "platform/path_syntax.h"
#include "platform/trash.h"

namespace qb::platform {

Status moveToTrash(std::string_view path) {
  // The system would stop at a NUL and trash a shorter path than the one asked for.
  if (path.find('\0') != std::string_view::npos) return fail("invalid path: it contains a NUL");
  // The item is moved from the folder that holds it, opened once (Folder::trash).
  auto folder = Folder::open(posix_path::join(path, ".."));
  if (!folder) {
    return fail("trash " + std::string(path) + ": " + folder.error().message,
                folder.error().kind);
  }
  return folder->trash(posix_path::lastElement(path));
}

}  // namespace qb::platform
