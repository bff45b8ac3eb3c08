#pragma once

// The service's routes: each answers one family of requests, given the server's state. The
// routing table that picks them is in router.cpp.

#include <string_view>

#include "service/http/http.h"

namespace qb::service {

class Server;

// Path prefixes of the service's own requests.
inline constexpr std::string_view controlPrefix = "/__qb/control/";
inline constexpr std::string_view apiPrefix = "/__qb/";

// The control protocol of the command side (control.cpp).
void control(Server& server, Request& r, ResponseWriter& w);
// The file-access API of the compare page (api.cpp).
void api(Server& server, Request& r, ResponseWriter& w);
// The API's answers on the event loop: the session's description, the keep-alive, and the stat
// or the content of one entry when no step waits on the disk or on a write's lock (a small file
// whose bytes are in memory); false, with nothing written, sends the request to `api` on a
// worker.
bool apiOnLoop(Server& server, Request& r, ResponseWriter& w);
// The website's pages and assets (site/proxy.cpp).
void proxy(Server& server, Request& r, ResponseWriter& w);

}  // namespace qb::service
