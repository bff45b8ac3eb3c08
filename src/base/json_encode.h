#pragma once

// The one JSON writer of the program: the service's replies, the cache's metadata.

#include <boost/json/value.hpp>
#include <string>
#include <string_view>

namespace qb::base {

// Compact JSON (no line feed). Objects keep their members' order, so callers insert
// map keys in ascending byte order and record fields in field order. Inside strings <, > and &
// are written as \u003c, \u003e and \u0026, U+2028 and U+2029 escaped, and invalid UTF-8 as
// \ufffd.
std::string encodeJSON(const boost::json::value& value);

// `text` as a JSON string, quotes included, escaped as encodeJSON escapes strings: for replies
// written piece by piece without building their values first.
void appendJSONString(std::string& out, std::string_view text);

}  // namespace qb::base
