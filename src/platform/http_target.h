#pragma once

// Where an outbound HTTP request goes, split out of its URL. Internal to the HTTP client's
// backends; a pure function, so both platforms' rules are tested everywhere.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace qb::platform {

struct HttpTarget {
  bool secure = false;     // https
  std::string host;        // as written, without the brackets of an IPv6 literal
  std::uint16_t port = 0;  // the URL's, else 80 or 443
  std::string object;      // the escaped path ("/" when empty) and "?query"; no fragment
};

// Splits an absolute http or https URL with a host; the scheme's letter case does not matter.
// Anything else fails with "invalid URL <url>: <reason>".
Result<HttpTarget> httpTarget(std::string_view url);

}  // namespace qb::platform
