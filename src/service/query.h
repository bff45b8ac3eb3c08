#pragma once

// Reading form-encoded query strings, as the file-access API's "side" and "path" arrive.

#include <string>
#include <string_view>

namespace qb::service {

// The first value of `key` in a raw query ("a=1&b=x+y"), decoded: percent escapes, and "+" for
// a space; keys are decoded the same way before they are compared. A pair that is not properly
// escaped is skipped, as are pairs split by ";". "" when the key is absent.
std::string queryValue(std::string_view rawQuery, std::string_view key);

}  // namespace qb::service
