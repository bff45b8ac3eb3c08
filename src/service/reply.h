#pragma once

// The service's two reply forms.

#include <boost/json/value.hpp>
#include <string>
#include <string_view>

#include "service/http.h"

namespace qb::service {

// Compact JSON (no line feed). Objects keep their members' order, so callers insert
// map keys in ascending byte order and record fields in field order. Inside strings <, > and &
// are written as \u003c, \u003e and \u0026, U+2028 and U+2029 escaped, and invalid UTF-8 as
// \ufffd.
std::string encodeJSON(const boost::json::value& value);

// Whether `text` is well-formed UTF-8 (no overlong form, surrogate or code point past U+10FFFF).
bool validUtf8(std::string_view text);

// Status 200 (unless one was written before), Content-Type "application/json; charset=utf-8",
// Cache-Control "no-store", and encodeJSON of the value followed by a line feed.
void writeJSON(ResponseWriter& w, const boost::json::value& value);

// The plain error reply: drops Content-Length, sets Content-Type "text/plain; charset=utf-8" and
// X-Content-Type-Options "nosniff", sends the status and the message with a line feed. Other
// headers set before stay.
void writeError(ResponseWriter& w, std::string_view message, int status);

}  // namespace qb::service
