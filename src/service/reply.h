#pragma once

// The service's two reply forms.

#include <boost/json/value.hpp>
#include <string>
#include <string_view>

#include "service/http/http.h"

namespace qb::service {

// Status 200 (unless one was written before), Content-Type "application/json; charset=utf-8",
// Cache-Control "no-store", and encodeJSON of the value followed by a line feed.
void writeJSON(ResponseWriter& w, const boost::json::value& value);

// The plain error reply: drops Content-Length, sets Content-Type "text/plain; charset=utf-8" and
// X-Content-Type-Options "nosniff", sends the status and the message with a line feed. Other
// headers set before stay.
void writeError(ResponseWriter& w, std::string_view message, int status);

}  // namespace qb::service
