#include <glib.h>

#include "platform/text.h"

namespace qb::platform {

namespace {

// Maps each code point with `map`; a byte that does not start a valid UTF-8 sequence is copied
// and the scan goes on at the next byte.
template <class Map>
std::string mapCodePoints(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out += static_cast<char>(map(lead));  // ASCII maps to ASCII
      ++i;
      continue;
    }
    // Rejects overlong forms, surrogates, values past U+10FFFF and cut-off sequences.
    const gunichar c =
        g_utf8_get_char_validated(text.data() + i, static_cast<gssize>(text.size() - i));
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      out += text[i];
      ++i;
      continue;
    }
    char encoded[6];
    const gint length = g_unichar_to_utf8(map(c), encoded);
    out.append(encoded, static_cast<std::size_t>(length));
    i += static_cast<std::size_t>(g_unichar_to_utf8(c, nullptr));  // valid UTF-8 is shortest form
  }
  return out;
}

}  // namespace

std::string toLowerUnicode(std::string_view text) {
  return mapCodePoints(text, [](gunichar c) { return g_unichar_tolower(c); });
}

std::string toUpperUnicode(std::string_view text) {
  return mapCodePoints(text, [](gunichar c) { return g_unichar_toupper(c); });
}

}  // namespace qb::platform
