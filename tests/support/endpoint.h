#pragma once

// A scriptable HTTP endpoint on loopback for the tests of outbound HTTP: the project's own
// HttpServer with a handler the test gives, stopped at scope end. And the small things such
// tests share: a one-way signal, a port that nothing listens on, a gzip coder.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "service/http_server.h"

namespace qb::test {

// Bounds every wait of a test, so that a fault fails it instead of hanging it.
inline constexpr std::chrono::seconds patience{60};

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

// A one-way signal between threads.
class Signal {
 public:
  void raise();
  bool raised();
  // True once raised; false when `timeout` passes first.
  bool wait(std::chrono::milliseconds timeout = patience);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool raised_ = false;
};

// A loopback port that was free a moment ago and has nothing listening on it.
int closedPort();

// `data` as one gzip member of stored (uncompressed) deflate blocks: coded as gzip, without
// needing a compressor.
std::string gzipStored(std::string_view data);

}  // namespace qb::test
