/*
 * Windows versions of the file helpers, working on wide paths. The link helper checks that a link
 * really exists afterwards, and the swap moves the entries through a temporary name.
 */
#include <windows.h>

#include "platform/wide_win.h"
#include "support/file_links.h"

namespace qb::test {

bool setModifiedTime(const std::string& path, std::int64_t ns) {
  // FILETIME counts 100-nanosecond ticks since 1601.
  constexpr std::int64_t ticksTo1970 = 116'444'736'000'000'000;
  // Nanoseconds below 100 are dropped: 1'234 ns adds 12 ticks to the 1970 offset.
  const auto ticks = static_cast<std::uint64_t>(ns / 100 + ticksTo1970);
  const FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  // FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open a folder as well as a file.
  HANDLE file = ::CreateFileW(platform::toWide(path).c_str(), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // The null pointers leave the creation and access times as they were.
  const bool set = ::SetFileTime(file, nullptr, nullptr, &time) != 0;
  ::CloseHandle(file);
  return set;
}

bool makeSymlink(const std::string& target, const std::string& link, bool folder) {
  const DWORD flags =
      (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  const std::wstring wideLink = platform::toWide(link);
  if (!::CreateSymbolicLinkW(wideLink.c_str(), platform::toWide(target).c_str(), flags)) {
    return false;
  }
  // Wine reports success without making anything.
  const DWORD attributes = ::GetFileAttributesW(wideLink.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool exchangeNames(const std::string& folder, const std::string& a, const std::string& b) {
  const std::wstring first = platform::toWide(folder + "\\" + a);
  const std::wstring second = platform::toWide(folder + "\\" + b);
  const std::wstring aside = platform::toWide(folder + "\\" + a + ".swapping");
  // With no flags, MoveFileExW does not replace an existing entry, so a leftover "<a>.swapping"
  // makes the swap fail.
  if (!::MoveFileExW(first.c_str(), aside.c_str(), 0)) return false;
  // If b cannot move, a is put back under its own name; if the last rename fails, a's entry stays
  // under the aside name.
  if (!::MoveFileExW(second.c_str(), first.c_str(), 0)) {
    ::MoveFileExW(aside.c_str(), first.c_str(), 0);
    return false;
  }
  return ::MoveFileExW(aside.c_str(), second.c_str(), 0) != 0;
}

}  // namespace qb::test
