/*
 * Checks and trims of HTTP field text that return verdicts on the input or views into it, never
 * copies.
 */
#include "base/http_syntax.h"

#include <algorithm>
#include <charconv>

namespace qb::base {

bool isToken(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, isTokenChar);
}

bool isFieldValue(std::string_view value) {
  // The explicit length of 3 keeps NUL in the set; a plain literal would end at the NUL.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string_view trimFieldWhitespace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<std::uint64_t> parseContentLength(std::string_view text) {
  // from_chars takes a leading "-", which a length never has.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace qb::base
