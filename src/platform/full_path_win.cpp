#include <windows.h>

#include <string>

#include "platform/full_path.h"
#include "platform/path_syntax.h"
#include "platform/win_error.h"

namespace qb::platform {

Result<std::string> fullPath(std::string_view path) {
  // The system takes the empty path for an error, not for the working directory.
  const std::string text = path.empty() ? std::string(".") : std::string(path);
  if (text.find('\0') != std::string::npos) return failWin("abs", text, ERROR_INVALID_NAME);
  const std::wstring wide = toWide(text);
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (length == 0) return failLastError("abs", text);
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(length);  // the size needed, with its NUL
  }
  // The full path keeps a separator at its end ("C:\dir\" stays so); cleaning removes it.
  return windows_path::clean(toUtf8(buffer));
}

}  // namespace qb::platform
