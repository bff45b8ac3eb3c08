/*
 * Locale-free ASCII case helpers: the string forms apply the header's one-character toLowerAscii
 * to each byte, so everything outside A-Z passes through unchanged.
 */
#include "base/ascii.h"

#include <algorithm>

namespace qb::base {

std::string toLowerAscii(std::string_view text) {
  std::string out(text);
  lowerAsciiInPlace(out);
  return out;
}

void lowerAsciiInPlace(std::string& text) {
  for (char& c : text) c = toLowerAscii(c);
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // ranges::equal gives false at once when the lengths differ, then compares byte by byte with
  // both sides lowered.
  return std::ranges::equal(a, b, [](char x, char y) { return toLowerAscii(x) == toLowerAscii(y); });
}

}  // namespace qb::base
