#include "platform/http_target.h"

#include <boost/url/parse.hpp>
#include <boost/url/scheme.hpp>

namespace qb::platform {

Result<HttpTarget> httpTarget(std::string_view url) {
  const auto invalid = [&](std::string_view reason) {
    return fail("invalid URL " + std::string(url) + ": " + std::string(reason));
  };
  const auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return invalid(parsed.error().message());
  const auto scheme = parsed->scheme_id();
  if (scheme != boost::urls::scheme::http && scheme != boost::urls::scheme::https) {
    return invalid("the scheme is not http or https");
  }
  if (!parsed->has_authority() || parsed->encoded_host().empty()) return invalid("no host");

  HttpTarget target;
  target.secure = scheme == boost::urls::scheme::https;
  target.host = std::string(parsed->encoded_host_address());
  target.port = target.secure ? 443 : 80;
  if (parsed->has_port() && !parsed->port().empty()) {
    // port_number() is 0 for a port that does not fit 16 bits.
    if (parsed->port_number() == 0) return invalid("bad port");
    target.port = parsed->port_number();
  }
  target.object = parsed->encoded_path().empty() ? "/" : std::string(parsed->encoded_path());
  if (parsed->has_query()) target.object += "?" + std::string(parsed->encoded_query());
  return target;
}

}  // namespace qb::platform
