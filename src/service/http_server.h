#pragma once

// An HTTP/1.1 server on a bound loopback listener. Each connection is served on a thread of its
// own, so a slow handler never holds up another connection. Keep-alive and pipelined requests
// are answered in order; HEAD, chunked request bodies and "Expect: 100-continue" are handled
// here; malformed requests are answered 400 (431 for an oversized header) and the connection is
// closed.

#include <chrono>
#include <memory>

#include "platform/error.h"
#include "service/http.h"

namespace qb::service {

// A TCP socket bound and listening on 127.0.0.1.
class Listener {
 public:
  // Binds 127.0.0.1:port (0 picks a free port). The error reads
  // "listen tcp 127.0.0.1:<port>: <reason>".
  static Result<Listener> bind(int port);

  Listener(Listener&&) noexcept;
  Listener& operator=(Listener&&) noexcept;
  ~Listener();

  int port() const;

  struct Impl;

 private:
  explicit Listener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  friend class HttpServer;
};

struct HttpServerOptions {
  // Time allowed for reading a request's header, from the first byte of the request (from the
  // connection's start for its first request). Bodies, replies and idle connections have no
  // limit.
  std::chrono::milliseconds headerTimeout{std::chrono::seconds(10)};
  // How long shutdown() waits for requests in progress.
  std::chrono::milliseconds shutdownGrace{std::chrono::seconds(3)};
};

class HttpServer {
 public:
  HttpServer(Handler handler, HttpServerOptions options = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Serves connections until shutdown() is called, then closes idle connections and waits up to
  // shutdownGrace for requests in progress before it returns success. Requests still running
  // after that go on, on their own threads, after serve() has returned (the server's own state
  // stays alive for them, but whatever the handler refers to must outlive them too). An accept
  // failure other than a passing lack of resources ends serving like a shutdown and is returned.
  Status serve(Listener listener);

  // Stops accepting at once and begins the graceful shutdown. Returns at once; safe to call from
  // any thread, any number of times, also before serve().
  void shutdown();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace qb::service
