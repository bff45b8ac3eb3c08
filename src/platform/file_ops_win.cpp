#include <windows.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "base/hex.h"
#include "platform/file_ops.h"
#include "platform/fs_common_win.h"
#include "platform/random.h"
#include "platform/win_error.h"

namespace qb::platform {
namespace {

// FileRenameInfoEx, which mingw-w64 declares only when building for Windows 10 1607 and later
// alone; the system tells older versions by refusing it.
constexpr auto fileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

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

// "<path>.<16 random hexadecimal digits>.old": where a replaced file that is still open goes.
std::wstring asideName(const std::wstring& path) {
  std::array<std::byte, 8> random{};
  (void)randomBytes(random);
  const std::string digits = base::hexEncode(random);
  return path + L"." + std::wstring(digits.begin(), digits.end()) + L".old";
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
  HandleFacts facts;
  if (!handleFacts(file.get(), facts)) return failed(failLastError("stat", text));
  if (!file.close()) {
    auto error = failLastError("close", text);
    ::DeleteFileW(wide.c_str());
    return error;
  }
  FileInfo info;
  info.size = facts.size;
  info.mtimeNs = facts.mtimeNs;
  info.fileId = facts.fileId;
  return info;
}

Status replaceFile(std::string_view from, std::string_view to) {
  const std::string source(from);
  const std::string target(to);
  if (hasNul(source) || hasNul(target)) return failWin("rename", source, ERROR_INVALID_NAME);
  if (renamePosix(source, target) == 0) return {};
  const std::wstring wideFrom = toWide(source);
  const std::wstring wideTo = toWide(target);
  // Without POSIX semantics a file that is open cannot be replaced, but it can be renamed and
  // removed: it moves aside under a name of its own and is removed there, which takes effect
  // once its last reader has closed it. Another save may put a file in the way meanwhile, so
  // this goes round a few times.
  DWORD error = 0;
  for (int round = 0; round < 8; ++round) {
    if (::MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
    error = ::GetLastError();
    const DWORD existing = ::GetFileAttributesW(wideTo.c_str());
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) ||
        existing == INVALID_FILE_ATTRIBUTES || (existing & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      break;
    }
    const std::wstring aside = asideName(wideTo);
    if (::MoveFileExW(wideTo.c_str(), aside.c_str(), 0)) ::DeleteFileW(aside.c_str());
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
