#pragma once

// Errors from Windows error codes, shared by the Windows backends.

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/wide_win.h"

namespace qb::platform {

inline ErrorKind winErrorKind(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ErrorKind::notFound;
    case ERROR_ACCESS_DENIED:
      return ErrorKind::accessDenied;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ErrorKind::noSpace;
    default:
      return ErrorKind::other;
  }
}

// The system's text for an error code, without the line end it comes with; "error <code>" when
// the system has none.
inline std::string winErrorText(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring_view text(buffer != nullptr ? buffer : L"", length);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  std::string message = text.empty() ? "error " + std::to_string(code) : toUtf8(text);
  if (buffer != nullptr) ::LocalFree(buffer);
  return message;
}

// "<operation> <subject>: <the system's text>", with the kind the code means. An empty subject
// gives "<operation>: <text>".
inline std::unexpected<Error> failWin(std::string_view operation, std::string_view subject,
                                      DWORD code) {
  std::string message(operation);
  if (!subject.empty()) {
    message += ' ';
    message += subject;
  }
  message += ": ";
  message += winErrorText(code);
  return fail(std::move(message), winErrorKind(code));
}

// As failWin with GetLastError().
inline std::unexpected<Error> failLastError(std::string_view operation,
                                            std::string_view subject = {}) {
  return failWin(operation, subject, ::GetLastError());
}

}  // namespace qb::platform
