// The website's pages and assets, fetched for the browser through the service's own origin.

#include "service/reply.h"
#include "service/routes.h"
#include "service/server.h"

namespace qb::service {

void proxy(Server&, Request& r, ResponseWriter& w) {
  if (r.method != "GET" && r.method != "HEAD") return writeError(w, "method not allowed", 405);
  // The website's pages arrive with the site proxy.
  writeError(w, "404 page not found", 404);
}

}  // namespace qb::service
