#pragma once

// Unicode case mapping of UTF-8 text, one code point at a time (simple case mapping). Bytes
// that are not valid UTF-8 are kept as they are. The mappings are the same on every platform:
// those of the Unicode Character Database version named in case_table.inc, non-letters with a
// mapping (circled letters, Roman numerals) included.

#include <string>
#include <string_view>

namespace qb::platform {

std::string toLowerUnicode(std::string_view text);
std::string toUpperUnicode(std::string_view text);

}  // namespace qb::platform
