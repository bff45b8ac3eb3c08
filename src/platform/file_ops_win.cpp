#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_ops.h"
#include "platform/win_error.h"

namespace qb::platform {
namespace {

// FILETIME counts 100-nanosecond ticks since 1601-01-01; these are the ticks up to 1970-01-01.
constexpr std::int64_t ticksTo1970 = 116'444'736'000'000'000;
// The most one WriteFile call is given, well within a DWORD.
constexpr std::size_t maxTransfer = std::size_t{1} << 30;

// FileRenameInfoEx, which mingw-w64 declares only when building for Windows 10 1607 and later
// alone; the system tells older versions by refusing it.
constexpr auto fileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

bool hasNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

// Closes its handle on every way out.
class UniqueHandle {
 public:
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  ~UniqueHandle() {
    if (valid()) ::CloseHandle(handle_);
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  // Closes now; false when closing fails (GetLastError tells why).
  bool close() { return ::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != 0; }

 private:
  HANDLE handle_;
};

std::int64_t unixNanoseconds(const FILETIME& time) {
  const std::int64_t ticks = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  return (ticks - ticksTo1970) * 100;
}

Status writeAll(HANDLE file, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min(bytes.size(), maxTransfer));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) {
      return failLastError("write", path);
    }
    // A write that makes no progress without an error would loop for ever.
    if (written == 0) return failWin("write", path, ERROR_WRITE_FAULT);
    bytes.remove_prefix(written);
  }
  return {};
}

// The name NtSetInformationFile takes for a full path: "\??\C:\..." or "\??\UNC\host\share\...".
Result<std::wstring> ntPath(const std::string& path) {
  const std::wstring wide = toWide(path);
  const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return failLastError("rename", path);
  std::wstring full(needed, L'\0');
  const DWORD length = ::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return failLastError("rename", path);
  full.resize(length);
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\"))
    return L"\\??\\" + full.substr(4);
  if (full.starts_with(L"\\\\")) return L"\\??\\UNC\\" + full.substr(2);
  return L"\\??\\" + full;
}

// Renames with POSIX semantics: the name is replaced even while the old file is open with
// delete sharing, and the old file lives on nameless for its readers. Gives the system's error
// code, 0 on success.
DWORD renamePosix(const std::string& from, const std::string& to) {
  auto target = ntPath(to);
  if (!target) return ERROR_INVALID_NAME;
  UniqueHandle file(::CreateFileW(toWide(from).c_str(), DELETE | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return ::GetLastError();
  const std::size_t nameBytes = target->size() * sizeof(wchar_t);
  std::vector<std::byte> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(info->FileName, target->data(), nameBytes);
  if (!::SetFileInformationByHandle(file.get(), fileRenameInfoEx, info,
                                    static_cast<DWORD>(buffer.size()))) {
    return ::GetLastError();
  }
  return 0;
}

}  // namespace

Result<FileInfo> writeNewFile(std::string_view path, std::span<const std::string_view> pieces) {
  const std::string text(path);
  if (hasNul(text)) return failWin("create", text, ERROR_INVALID_NAME);
  const std::wstring wide = toWide(text);
  UniqueHandle file(::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return failLastError("create", text);
  const auto failed = [&](std::unexpected<Error> error) -> Result<FileInfo> {
    file.close();
    ::DeleteFileW(wide.c_str());
    return error;
  };
  for (const std::string_view piece : pieces) {
    if (auto written = writeAll(file.get(), piece, text); !written) {
      return failed(std::unexpected(written.error()));
    }
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(file.get(), &information)) {
    return failed(failLastError("stat", text));
  }
  if (!file.close()) {
    auto error = failLastError("close", text);
    ::DeleteFileW(wide.c_str());
    return error;
  }
  FileInfo info;
  info.size = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow);
  info.mtimeNs = unixNanoseconds(information.ftLastWriteTime);
  info.fileId =
      (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  return info;
}

Status replaceFile(std::string_view from, std::string_view to) {
  const std::string source(from);
  const std::string target(to);
  if (hasNul(source) || hasNul(target)) return failWin("rename", source, ERROR_INVALID_NAME);
  const DWORD posix = renamePosix(source, target);
  if (posix == 0) return {};
  // Without POSIX semantics a file that is open cannot be replaced; readers hold the files that
  // are replaced here only briefly, so the classic rename is tried again for a while.
  const std::wstring wideFrom = toWide(source);
  const std::wstring wideTo = toWide(target);
  DWORD error = 0;
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (::MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
    error = ::GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) break;
  }
  return failWin("rename", source, error);
}

Status removeFile(std::string_view path) {
  const std::string text(path);
  if (hasNul(text)) return failWin("remove", text, ERROR_INVALID_NAME);
  if (!::DeleteFileW(toWide(text).c_str())) return failLastError("remove", text);
  return {};
}

Status setFileTimes(std::string_view path, std::int64_t ns) {
  const std::string text(path);
  if (hasNul(text)) return failWin("set times", text, ERROR_INVALID_NAME);
  // Rounded down to 100-nanosecond ticks.
  std::int64_t ticks = ns / 100;
  if (ns % 100 < 0) --ticks;
  const auto value = static_cast<std::uint64_t>(ticks + ticksTo1970);
  const FILETIME time{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
  UniqueHandle file(::CreateFileW(toWide(text).c_str(), FILE_WRITE_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return failLastError("set times", text);
  if (!::SetFileTime(file.get(), nullptr, &time, &time)) return failLastError("set times", text);
  return {};
}

}  // namespace qb::platform
