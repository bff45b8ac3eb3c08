#pragma once

// ASCII case, as protocols use it: header names, media types, hosts and the program's own
// keywords compare without regard to the case of A-Z, and never by the user's locale.

#include <string>
#include <string_view>

namespace qb::base {

constexpr char toLowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `text` with A-Z made a-z; every other byte as it is.
std::string toLowerAscii(std::string_view text);

// Makes A-Z of `text` a-z in place.
void lowerAsciiInPlace(std::string& text);

// Whether the two are equal when A-Z and a-z are taken as the same.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace qb::base
