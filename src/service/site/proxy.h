#pragma once

// The site proxy's parts that stand on their own: its fixed values, the upstream URL, the
// rewriting of redirects for the browser, the offline page and the stored-asset answer. The
// handler itself is `proxy` (service/routes.h).

#include <array>
#include <boost/url/url.hpp>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "service/http/http.h"

namespace qb::service {

class Server;

// The reply headers kept from the site, in this order and spelling; every other one is dropped.
inline constexpr std::array<std::string_view, 9> proxyHeaders = {
    "Content-Type",        "Content-Security-Policy", "X-Content-Type-Options", "X-Frame-Options",
    "Referrer-Policy",     "Permissions-Policy",      "Cache-Control",          "Location",
    "Content-Disposition",
};

// The largest body taken from the site.
inline constexpr std::size_t maxSiteBody = 32 * 1024 * 1024;

// Paths under this prefix are answered from the cache without asking the site when stored.
inline constexpr std::string_view assetsPrefix = "/assets/";

// "QuillbrightHelper/<version> (+<the product website>/en/windows/)".
std::string proxyUserAgent();

// Whether an answer with this status is stored: 200, 301, 302, 307 and 308.
bool storable(int status);

// The site URL with the request's path (written escaped again from its decoded form) and its
// raw query as received; the site's scheme, user information and host stay. An error when no
// URL can be made.
Result<std::string> upstreamURL(const boost::urls::url& site, std::string_view path,
                                std::string_view rawQuery);

// A Location for the browser: an absolute URL on the site's host (letter case aside, port
// included, any scheme) becomes its path, query and fragment on the service's own origin; "/"
// when its path is empty, and "/." before a path that begins with "//", which would otherwise
// name a host. Anything else, relative references included, stays as it is.
std::string localLocation(const boost::urls::url& site, std::string_view location);

// Answers from the cache when the request can be answered without the site and without
// blocking (a stored /assets/ entry found through the in-memory index); false when it must go
// to the site, the caller then runs `proxy` on a worker. Reads the site in force once, may stat
// and open one file, never fetches and never writes to disk.
bool answerStored(Server& server, Request& r, ResponseWriter& w);

// The offline page, status 502: a short notice in Chinese and English that the product
// website cannot be reached.
void offline(ResponseWriter& w);

}  // namespace qb::service
