#include <windows.h>

#include <string>

#include "platform/file_identity.h"
#include "platform/win_error.h"

namespace qb::platform {

Result<FileIdentity> fileIdentity(std::string_view path) {
  const std::string text(path);
  if (text.find('\0') != std::string::npos) return failWin("stat", text, ERROR_INVALID_NAME);
  // No access rights are asked for, so a file that others hold open is still described; backup
  // semantics let a folder be opened too. Links and junctions are followed.
  HANDLE file =
      ::CreateFileW(toWide(text).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return failLastError("stat", text);
  BY_HANDLE_FILE_INFORMATION information{};
  const bool got = ::GetFileInformationByHandle(file, &information) != 0;
  const DWORD error = ::GetLastError();
  ::CloseHandle(file);
  if (!got) return failWin("stat", text, error);
  return FileIdentity{
      .volume = information.dwVolumeSerialNumber,
      .index = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) |
               information.nFileIndexLow,
  };
}

}  // namespace qb::platform
