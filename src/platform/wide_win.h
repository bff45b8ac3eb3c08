#pragma once

// UTF-8 inside the program, UTF-16 at the Windows calls. Internal to the Windows backends.

#include <windows.h>

#include <string>
#include <string_view>

namespace qb::platform {

// Converts UTF-8 to UTF-16. Invalid UTF-8 becomes U+FFFD, as the system converts it.
inline std::wstring toWide(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  return wide;
}

// Converts UTF-16 to UTF-8. An unpaired surrogate becomes U+FFFD.
inline std::string toUtf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
  return text;
}

}  // namespace qb::platform
