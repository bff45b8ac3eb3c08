// The control protocol: hello, session and quit, guarded by the shared secret.

#include <boost/json/object.hpp>

#include "service/json_decode.h"
#include "service/raw_name.h"
#include "service/reply.h"
#include "service/routes.h"
#include "service/secret.h"
#include "service/server.h"
#include "settings/random.h"
#include "settings/version.h"

namespace qb::service {
namespace {

// Bytes of a session request's body that are read; a longer body is cut there.
constexpr std::size_t sessionBodyLimit = 65536;

struct SessionRequest {
  std::string left;
  std::string right;
};

// The path of one side: the exact bytes of "<side>Raw" (percent-encoded) when the request has
// it, which a path that is not valid UTF-8 needs; else "<side>" itself.
Result<std::string> sidePath(const boost::json::object& object, std::string_view side) {
  auto raw = stringMember(object, std::string(side) + "Raw");
  if (!raw) return std::unexpected(raw.error());
  if (*raw) {
    auto bytes = percentDecoded(**raw);
    if (!bytes) return fail("json: " + std::string(side) + "Raw is not percent-encoded");
    return *bytes;
  }
  auto shown = stringMember(object, side);
  if (!shown) return std::unexpected(shown.error());
  return shown->value_or("");
}

Result<SessionRequest> decodeSessionRequest(std::string_view body) {
  auto value = decodeFirstJSON(body);
  if (!value) return std::unexpected(value.error());
  const boost::json::object* object = value->if_object();
  if (!object) return fail("json: cannot use this value as a session request");
  auto left = sidePath(*object, "left");
  if (!left) return std::unexpected(left.error());
  auto right = sidePath(*object, "right");
  if (!right) return std::unexpected(right.error());
  return SessionRequest{*std::move(left), *std::move(right)};
}

}  // namespace

void control(Server& server, Request& r, ResponseWriter& w) {
  if (!secretMatches(r.headers.get("X-QB-Secret"), server.config().Secret)) {
    return writeError(w, "forbidden", 403);
  }
  server.touch();

  if (r.path == "/__qb/control/hello" && r.method == "GET") {
    return writeJSON(w,
                     boost::json::object{{"app", "quillbright-helper"}, {"version", qb::version}});
  }
  if (r.path == "/__qb/control/session" && r.method == "POST") {
    auto body = readBody(*r.body, sessionBodyLimit);
    if (!body) return writeError(w, body.error().message, 400);
    auto request = decodeSessionRequest(*body);
    if (!request) return writeError(w, request.error().message, 400);
    auto session = newSession(request->left, request->right);
    if (!session) return writeError(w, session.error().message, 400);
    const std::string token = settings::randomHex(32);
    boost::json::object answer{{"kind", session->Kind}, {"token", token}, {"tool", session->Tool}};
    server.sessions().add(token, *std::move(session));
    return writeJSON(w, answer);
  }
  if (r.path == "/__qb/control/quit" && r.method == "POST") {
    w.writeHeader(204);
    server.Shutdown();
    return;
  }
  writeError(w, "404 page not found", 404);
}

}  // namespace qb::service
