// The file-access API of the compare page: its guards, ahead of the file operations of a
// session.

#include "service/feedback.h"
#include "service/reply.h"
#include "service/routes.h"
#include "service/server.h"

namespace qb::service {

void api(Server& server, Request& r, ResponseWriter& w) {
  const std::string_view origin = r.headers.get("Origin");
  if (!origin.empty() && origin != "http://" + server.host()) {
    return writeError(w, "forbidden", 403);
  }
  const std::string_view fetchSite = r.headers.get("Sec-Fetch-Site");
  if (!fetchSite.empty() && fetchSite != "same-origin") return writeError(w, "forbidden", 403);
  if (!server.sessions().find(r.headers.get("X-QB-Token"))) {
    return writeError(w, "unknown session", 401);
  }
  server.touch();
  if (r.path == "/__qb/feedback") return feedback(server, r, w);
  // The file operations of a session arrive with the file-access API.
  writeError(w, "404 page not found", 404);
}

}  // namespace qb::service
