#pragma once

// A scriptable HTTP endpoint on loopback for the tests of outbound HTTP: the project's own
// HttpServer with a handler the test gives, stopped at scope end. And the small things such
// tests share: a port that nothing listens on, a gzip coder.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "service/http/http_server.h"
#include "support/signal.h"

namespace qb::test {

class Endpoint {
 public:
  explicit Endpoint(service::Handler handler, service::HttpServerOptions options = {});
  // Shuts down; handlers still running get their stop token raised after the grace period.
  ~Endpoint();
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path) const;

 private:
  std::unique_ptr<service::HttpServer> server_;
  int port_ = 0;
  std::thread thread_;
};

// A loopback port that was free a moment ago and has nothing listening on it.
int closedPort();

// `data` as one gzip member of stored (uncompressed) deflate blocks: coded as gzip, without
// needing a compressor.
std::string gzipStored(std::string_view data);

}  // namespace qb::test
