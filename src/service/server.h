#pragma once

// The local service's state: one Server per service process, filled by serveCmd before serving
// starts and only read afterwards, except the session table and the time of last use, which `mu`
// guards.

#include <boost/url/url.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/error.h"
#include "service/http.h"
#include "service/http_server.h"
#include "service/session.h"

namespace qb::service {

// The program's version, answered by the control hello.
inline constexpr std::string_view version = QB_VERSION;

// Path prefixes of the service's own requests.
inline constexpr std::string_view controlPrefix = "/__qb/control/";
inline constexpr std::string_view apiPrefix = "/__qb/";

class Server {
 public:
  int Port = 0;
  std::string Secret;     // never empty while serving
  boost::urls::url Site;  // the website origin as parsed at start
  // Gives the current website origin, or nullopt when it does not parse; absent in test mode.
  std::function<std::optional<boost::urls::url>()> SiteFunc;
  std::string CacheDir;  // empty: no offline cache
  std::chrono::nanoseconds Idle = std::chrono::minutes(10);
  std::string FeedbackURL;  // empty: the default feedback endpoint
  bool PermanentDelete = false;

  // How often the idle watchdog looks, and the HTTP server's limits; tests shorten them.
  std::chrono::nanoseconds watchdogPeriod = std::chrono::seconds(15);
  HttpServerOptions httpOptions;

  // Serves on the listener until Shutdown; success when it ended by a shutdown.
  Status Serve(Listener listener);
  // Starts the orderly shutdown and returns at once; harmless when repeated.
  void Shutdown();
  // Records now as the time of last use.
  void touch();
  // "127.0.0.1:<Port>", the only Host the service answers.
  std::string host() const;
  // The website origin in force: SiteFunc's when present and parsable, else Site.
  boost::urls::url site() const;

  // The router: the Host check, then the control protocol, the file-access API or the proxy.
  void ServeHTTP(Request& r, ResponseWriter& w);

  // The session stored under `token`, or null.
  std::shared_ptr<const Session> findSession(const std::string& token);

 private:
  void control(Request& r, ResponseWriter& w);
  void api(Request& r, ResponseWriter& w);
  void proxy(Request& r, ResponseWriter& w);
  void watchIdle(const std::function<bool(std::chrono::nanoseconds)>& waitForStop);
  void addSession(const std::string& token, Session session);

  std::mutex mu;  // guards sessions and last; held for one map access or one time update
  std::map<std::string, std::shared_ptr<const Session>> sessions;
  std::chrono::steady_clock::time_point last;
  std::mutex srvMu;  // guards srv and shutdownRequested, so Shutdown may come before Serve
  std::unique_ptr<HttpServer> srv;
  bool shutdownRequested = false;
};

}  // namespace qb::service
