#pragma once

#include <algorithm>
#include <string_view>

namespace qb::service {

// Whether two names are equal when ASCII letters are compared without regard to case, as header
// names and peers' JSON keys are.
inline bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace qb::service
