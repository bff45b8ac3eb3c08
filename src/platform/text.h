#pragma once

// Unicode case mapping of UTF-8 text, one code point at a time (simple case mapping). Bytes
// that are not valid UTF-8 are kept as they are.

#include <string>
#include <string_view>

namespace qb::platform {

std::string toLowerUnicode(std::string_view text);
std::string toUpperUnicode(std::string_view text);

}  // namespace qb::platform
