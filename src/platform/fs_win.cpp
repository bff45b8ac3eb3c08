#include <windows.h>

#include "platform/fs.h"
#include "platform/win_error.h"

namespace qb::platform {

namespace {

// FILETIME counts 100-nanosecond ticks since 1601-01-01; these are the ticks up to 1970-01-01.
constexpr std::int64_t ticksTo1970 = 116'444'736'000'000'000;

std::int64_t unixNanoseconds(const FILETIME& time) {
  const std::int64_t ticks = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  return (ticks - ticksTo1970) * 100;
}

}  // namespace

Result<FileInfo> statPath(std::string_view path) {
  const std::string text(path);
  // The system would stop at a NUL and look up a shorter path than the one asked for.
  if (text.find('\0') != std::string::npos) return failWin("stat", text, ERROR_INVALID_NAME);
  // Opening the entry follows links and junctions to what they point at; the backup flag lets a
  // folder be opened, and no access right beyond reading attributes is asked for.
  HANDLE file = ::CreateFileW(toWide(text).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return failLastError("stat", text);
  BY_HANDLE_FILE_INFORMATION information{};
  const bool got = ::GetFileInformationByHandle(file, &information) != 0;
  const DWORD error = ::GetLastError();
  ::CloseHandle(file);
  if (!got) return failWin("stat", text, error);
  FileInfo info;
  info.isDir = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.size = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow);
  info.mtimeNs = unixNanoseconds(information.ftLastWriteTime);
  return info;
}

}  // namespace qb::platform
