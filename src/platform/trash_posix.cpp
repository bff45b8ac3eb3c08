#include <gio/gio.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/trash.h"

namespace qb::platform {

namespace {

// GIO's codes do not tell the item from the trash folder ("Not a directory" may be about
// either), so a missing item is found by looking at the item itself.
ErrorKind failureKind(const std::string& path, const GError* error) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
    return ErrorKind::notFound;
  }
  if (::g_error_matches(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED)) {
    return ErrorKind::accessDenied;
  }
  return ErrorKind::other;
}

}  // namespace

Status moveToTrash(std::string_view path) {
  // The system would stop at a NUL and trash a shorter path than the one asked for.
  if (path.find('\0') != std::string_view::npos) return fail("invalid path: it contains a NUL");
  const std::string text(path);
  // Synchronous and without a main loop: the local file system's trash is plain file work on
  // this thread. GIO finds the trash folder from HOME and XDG_DATA_HOME, which it reads once per
  // process. When no trash folder can be used it fails; the item is never deleted instead.
  GFile* file = ::g_file_new_for_path(text.c_str());
  GError* error = nullptr;
  const bool trashed = ::g_file_trash(file, nullptr, &error) != FALSE;
  ::g_object_unref(file);
  if (trashed) return {};
  const ErrorKind kind = failureKind(text, error);
  std::string message = "trash " + text + ": " + error->message;
  ::g_error_free(error);
  return fail(std::move(message), kind);
}

}  // namespace qb::platform
