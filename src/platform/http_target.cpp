/*
 * Parses a URL with Boost.URL and rejects anything but an http or https URL with a host. It then
 * fills an HttpTarget: the port defaults by scheme, an explicit port is checked, and the request
 * object is built from the path and query.
 */
#include "platform/http_target.h"

#include <boost/url/parse.hpp>
#include <boost/url/scheme.hpp>
#include <charconv>

namespace qb::platform {

Result<HttpTarget> httpTarget(std::string_view url) {
  const auto invalid = [&](std::string_view reason) {
    return fail("invalid URL " + std::string(url) + ": " + std::string(reason));
  };
  const auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return invalid(parsed.error().message());
  const auto scheme = parsed->scheme_id();
  if (scheme != boost::urls::scheme::http && scheme != boost::urls::scheme::https) {
    return invalid("the scheme is not http or https");
  }
  if (!parsed->has_authority() || parsed->encoded_host().empty()) return invalid("no host");
  // After a host the path is empty or begins with "/"; Boost.URL lets "host:8x/" through as
  // port 8 and path "x/".
  if (!parsed->encoded_path().empty() && !parsed->encoded_path().starts_with('/')) {
    return invalid("bad port");
  }

  HttpTarget target;
  target.secure = scheme == boost::urls::scheme::https;
  target.host = std::string(parsed->encoded_host_address());
  target.port = target.secure ? 443 : 80;
  if (const std::string_view port = parsed->port(); !port.empty()) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
      return invalid("bad port");
    }
    target.port = static_cast<std::uint16_t>(value);
  }
  target.object = parsed->encoded_path().empty() ? "/" : std::string(parsed->encoded_path());
  if (parsed->has_query()) target.object += "?" + std::string(parsed->encoded_query());
  return target;
}

}  // namespace qb::platform
