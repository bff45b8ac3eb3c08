#pragma once

// What the local service is told before it starts: made by serveCmd (or a test), handed to the
// Server whole, and never changed while it serves.

#include <boost/url/url.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "service/http/http_server.h"

namespace qb::service {

struct ServiceConfig {
  int Port = 0;           // the port listened on; the only Host answered is 127.0.0.1:Port
  std::string Secret;     // what control requests must present; never empty
  boost::urls::url Site;  // the website origin as parsed at start
  // Gives the current website origin, or nullopt when it does not parse; absent in test mode.
  std::function<std::optional<boost::urls::url>()> SiteFunc;
  std::string CacheDir;  // empty: no offline cache
  std::chrono::nanoseconds Idle = std::chrono::minutes(10);
  std::string FeedbackURL;  // empty: the default feedback endpoint
  bool PermanentDelete = false;

  // How often the idle watchdog looks, how long a feedback relay and a site exchange may take,
  // and the HTTP server's limits; tests shorten them.
  std::chrono::nanoseconds watchdogPeriod = std::chrono::seconds(15);
  std::chrono::milliseconds feedbackTimeout = std::chrono::seconds(60);
  // How long one exchange of the site proxy with the site may take, body included.
  std::chrono::milliseconds siteTimeout = std::chrono::seconds(15);
  // The most memory the bodies of all site fetches hold at once, and how long a fetch waits for
  // its share before it is answered 503.
  std::uint64_t siteMemory = 128 * 1024 * 1024;
  std::chrono::milliseconds siteMemoryWait = std::chrono::seconds(2);
  HttpServerOptions http;
};

}  // namespace qb::service
