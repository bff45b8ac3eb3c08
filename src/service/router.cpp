// The router: every request passes the Host check, then goes to the first route whose prefix
// its decoded path starts with, compared with letter case. A route says which of its requests
// can be answered on the HTTP server's event loop, which must never wait on the disk, the
// network or a lock held for long; the others go to a worker thread.

#include <array>

#include "service/reply.h"
#include "service/routes.h"
#include "service/server.h"
#include "service/site/proxy.h"

namespace qb::service {
namespace {

using Handle = void (*)(Server&, Request&, ResponseWriter&);

struct Route {
  std::string_view prefix;
  Handle handle;
  // Answers on the event loop when the request allows it: false, having written nothing,
  // sends it to `handle` on a worker. Absent: always a worker.
  bool (*onLoop)(Server&, Request&, ResponseWriter&) = nullptr;
};

// Hello, sessions and quit: a few map and time updates, and the stat of a session's two items.
bool controlOnLoop(Server& server, Request& r, ResponseWriter& w) {
  control(server, r, w);
  return true;
}

// The control prefix lies inside the API's, so it comes first; the proxy takes the rest, a stored
// asset answered there and then, anything else from the site on a worker.
constexpr auto routes = std::to_array<Route>({
    {controlPrefix, control, controlOnLoop},
    {apiPrefix, api, apiOnLoop},
    {"", proxy, answerStored},
});

const Route* routeFor(const Request& r) {
  for (const Route& route : routes) {
    if (r.path.starts_with(route.prefix)) return &route;
  }
  return nullptr;
}

}  // namespace

void Server::ServeHTTP(Request& r, ResponseWriter& w) {
  // Only the loopback address with the service's own port: a page of another origin, or one
  // reached through a name that could be rebound to this address, is refused.
  if (r.host != host()) return writeError(w, "forbidden", 403);
  if (const Route* route = routeFor(r)) route->handle(*this, r, w);
}

bool Server::answerOnLoop(Request& r, ResponseWriter& w) {
  if (r.host != host()) {
    writeError(w, "forbidden", 403);
    return true;
  }
  const Route* route = routeFor(r);
  return route != nullptr && route->onLoop != nullptr && route->onLoop(*this, r, w);
}

}  // namespace qb::service
