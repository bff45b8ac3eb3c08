// The router: every request passes the Host check, then goes to the first route whose prefix
// its decoded path starts with, compared with letter case.

#include <array>

#include "service/reply.h"
#include "service/routes.h"
#include "service/server.h"

namespace qb::service {
namespace {

struct Route {
  std::string_view prefix;
  void (*handle)(Server&, Request&, ResponseWriter&);
};

// The control prefix lies inside the API's, so it comes first; the proxy takes the rest.
constexpr auto routes = std::to_array<Route>({
    {controlPrefix, control},
    {apiPrefix, api},
    {"", proxy},
});

}  // namespace

void Server::ServeHTTP(Request& r, ResponseWriter& w) {
  // Only the loopback address with the service's own port: a page of another origin, or one
  // reached through a name that could be rebound to this address, is refused.
  if (r.host != host()) return writeError(w, "forbidden", 403);
  for (const Route& route : routes) {
    if (r.path.starts_with(route.prefix)) return route.handle(*this, r, w);
  }
}

}  // namespace qb::service
