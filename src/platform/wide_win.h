#pragma once

// UTF-8 inside the program, UTF-16 at the Windows calls. Internal to the Windows backends.

#include <windows.h>

#include <string>
#include <string_view>

namespace qb::platform {

// Converts UTF-8 to UTF-16. The three-byte forms of surrogates (WTF-8, which toUtf8 makes of an
// unpaired surrogate) become those surrogates again, so a name of the system goes back to the
// system as it came; any other byte that is not valid UTF-8 becomes U+FFFD.
inline std::wstring toWide(std::string_view text) {
  std::wstring wide;
  wide.reserve(text.size());
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto continuation = [&](std::size_t i) {
    return i < text.size() && byte(i) >= 0x80 && byte(i) <= 0xBF;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
      wide += static_cast<wchar_t>(lead);
      ++i;
      continue;
    }
    std::size_t length = 0;
    char32_t code = 0;
    char32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, code = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, code = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, code = lead & 0x07, least = 0x10000;
    }
    bool valid = length > 0;
    for (std::size_t k = 1; valid && k < length; ++k) {
      valid = continuation(i + k);
      if (valid) code = (code << 6) | (byte(i + k) & 0x3F);
    }
    if (!valid || code < least || code > 0x10FFFF) {
      wide += L'\uFFFD';
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      wide += static_cast<wchar_t>(0xD800 + (code >> 10));
      wide += static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
    } else {
      wide += static_cast<wchar_t>(code);  // a surrogate here is one WTF-8 kept
    }
    i += length;
  }
  return wide;
}

// Converts UTF-16 to UTF-8. An unpaired surrogate is kept in its three-byte form (WTF-8), which
// is not valid UTF-8 but names the same entry when toWide turns it back.
inline std::string toUtf8(std::wstring_view wide) {
  std::string text;
  text.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char32_t code = static_cast<char16_t>(wide[i]);
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < wide.size() &&
        static_cast<char16_t>(wide[i + 1]) >= 0xDC00 && static_cast<char16_t>(wide[i + 1]) <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<char16_t>(wide[i + 1]) - 0xDC00);
      ++i;
    }
    if (code < 0x80) {
      text += static_cast<char>(code);
    } else if (code < 0x800) {
      text += static_cast<char>(0xC0 | (code >> 6));
      text += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      text += static_cast<char>(0xE0 | (code >> 12));
      text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | (code >> 18));
      text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return text;
}

}  // namespace qb::platform
