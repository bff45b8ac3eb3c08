#include "platform/http_client.h"

// The parts of the HTTP client that both backends share.

#include <algorithm>
#include <array>

#include "base/http_syntax.h"
#include "platform/http_target.h"

namespace qb::platform {

Status checkHttpRequest(const HttpRequest& request) {
  if (!base::isToken(request.method)) return fail("invalid method \"" + request.method + "\"");
  if (auto target = httpTarget(request.url); !target) return std::unexpected(target.error());
  for (const auto& [name, value] : request.headers) {
    if (!base::isToken(name)) return fail("invalid header name \"" + name + "\"");
    if (!base::isFieldValue(value)) return fail("invalid value of header " + name);
  }
  return {};
}

Result<std::string> HttpReply::readBody(std::size_t limit) {
  std::string body;
  std::array<char, 16 * 1024> piece;
  while (body.size() < limit) {
    // Never more than the limit leaves, so nothing past it is taken from the connection.
    const std::size_t want = std::min(piece.size(), limit - body.size());
    auto n = read(std::span(piece.data(), want));
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) break;
    body.append(piece.data(), *n);
  }
  return body;
}

}  // namespace qb::platform
