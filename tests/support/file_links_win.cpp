#include <windows.h>

#include "platform/wide_win.h"
#include "support/file_links.h"

namespace qb::test {

namespace {

bool isReparsePoint(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Under Wine: the Linux path of a Windows path, through Wine's own kernel32 export; "" when the
// program does not run under Wine.
std::string unixPath(const std::wstring& path) {
  using Convert = char*(CDECL*)(const wchar_t*);
  const HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
  const auto convert =
      kernel32 == nullptr ? nullptr
                          : reinterpret_cast<Convert>(reinterpret_cast<void*>(
                                ::GetProcAddress(kernel32, "wine_get_unix_file_name")));
  if (convert == nullptr) return {};
  char* converted = convert(path.c_str());
  if (converted == nullptr) return {};
  std::string result(converted);
  ::HeapFree(::GetProcessHeap(), 0, converted);
  return result;
}

// Under Wine, makes the link on the Linux side with ln(1), which Wine starts like a Windows
// program. Wine shows a Linux symbolic link to a folder as a reparse point.
bool makeLinuxSymlink(const std::wstring& target, const std::wstring& link) {
  const std::string unixTarget = unixPath(target);
  const std::string unixLink = unixPath(link);
  if (unixTarget.empty() || unixLink.empty()) return false;
  for (const std::string& path : {unixTarget, unixLink}) {
    if (path.find('"') != std::string::npos) return false;
  }
  std::wstring command = platform::toWide("/bin/ln -s -- \"" + unixTarget + "\" \"" + unixLink + "\"");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &process)) {
    return false;
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1;
  ::GetExitCodeProcess(process.hProcess, &status);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return status == 0;
}

}  // namespace

bool setModifiedTime(const std::string& path, std::int64_t ns) {
  // FILETIME counts 100-nanosecond ticks since 1601.
  constexpr std::int64_t ticksTo1970 = 116'444'736'000'000'000;
  const auto ticks = static_cast<std::uint64_t>(ns / 100 + ticksTo1970);
  const FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  HANDLE file = ::CreateFileW(platform::toWide(path).c_str(), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool set = ::SetFileTime(file, nullptr, nullptr, &time) != 0;
  ::CloseHandle(file);
  return set;
}

bool makeSymlink(const std::string& target, const std::string& link, bool folder) {
  const DWORD flags =
      (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  const std::wstring wideTarget = platform::toWide(target);
  const std::wstring wideLink = platform::toWide(link);
  // Wine reports success without making anything.
  if (::CreateSymbolicLinkW(wideLink.c_str(), wideTarget.c_str(), flags) &&
      isReparsePoint(wideLink)) {
    return true;
  }
  // A Linux link to a file is no reparse point under Wine, and neither is one to nothing.
  return folder && makeLinuxSymlink(wideTarget, wideLink) && isReparsePoint(wideLink);
}

}  // namespace qb::test
