#pragma once

// The local service: one Server per service process. Its configuration is fixed before it
// serves; what changes while it serves is the session table, with its own lock, and the time of
// last use, under the server's.

#include <boost/url/url.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "platform/error.h"
#include "platform/http_client.h"
#include "service/http/http.h"
#include "service/http/http_server.h"
#include "service/service_config.h"
#include "service/session_table.h"
#include "service/site/cache.h"
#include "service/site/fetch_memory.h"

namespace qb::service {

class Server {
 public:
  explicit Server(ServiceConfig config);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  const ServiceConfig& config() const { return config_; }
  SessionTable& sessions() { return sessions_; }
  // The site proxy's outbound client: one for all requests, keeping connections to the site.
  const platform::HttpClient& client() const { return client_; }
  // The budget of memory that the site proxy's fetches share.
  FetchMemory& fetchMemory() { return fetchMemory_; }
  // The offline cache in CacheDir.
  SiteCache& cache() { return cache_; }

  // Prunes the offline cache, then serves on the listener until Shutdown; success when it ended
  // by a shutdown. Returns only once no handler runs.
  Status Serve(Listener listener);
  // Starts the orderly shutdown and returns at once; harmless when repeated, also before Serve.
  void Shutdown();
  // Records now as the time of last use.
  void touch();
  // "127.0.0.1:<Port>", the only Host the service answers.
  std::string host() const;
  // The website origin in force: SiteFunc's when present and parsable, else Site.
  boost::urls::url site() const;

  // The router: the Host check, then the route for the path (router.cpp).
  void ServeHTTP(Request& r, ResponseWriter& w);
  // The router on an event loop of the HTTP server: answers what its route can answer there
  // without blocking, and gives false, having written nothing, for what must go to ServeHTTP on
  // a worker thread.
  bool answerOnLoop(Request& r, ResponseWriter& w);

 private:
  void watchIdle();

  const ServiceConfig config_;
  SessionTable sessions_;
  const platform::HttpClient client_;
  FetchMemory fetchMemory_;
  SiteCache cache_;
  std::unique_ptr<HttpServer> http_;  // made with the Server, so Shutdown may come before Serve

  std::mutex mu_;  // guards last_ and stopWatching_; held for one time update
  std::condition_variable wakeWatchdog_;
  std::chrono::steady_clock::time_point last_;
  bool stopWatching_ = false;
};

}  // namespace qb::service
