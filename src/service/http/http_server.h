#pragma once

// An HTTP/1.1 server on a bound loopback listener. One event loop per core, each a thread that
// waits on its share of the connections at once; the listener is shared, and each accepted
// connection goes to the loop that holds fewest. A request whose header has arrived is first
// offered to the loop handler, which answers on that loop's thread what needs no blocking work;
// the rest go to a worker thread of their own, so a slow handler never holds up another
// connection. Replies go out from the connection's loop, file bodies too, so a client that takes
// its reply slowly, or not at all, holds no thread; a connection waiting for its next request
// costs one descriptor and no thread. Keep-alive and
// pipelined requests are answered in order; HEAD, chunked request bodies and "Expect:
// 100-continue" are handled here; malformed requests are answered 400 (431 for an oversized
// header, 501 for an unknown transfer coding) and the connection is closed. Every wait has a time
// limit or a minimum rate and every buffer a size limit, so no client can hold more than its
// share.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/error.h"
#include "service/http/http.h"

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
  // Time allowed for a request's header, from its first byte (from the connection's start for
  // its first request).
  std::chrono::milliseconds headerTimeout{std::chrono::seconds(10)};
  // A kept-alive connection that brings no new request for this long is closed.
  std::chrono::milliseconds idleTimeout{std::chrono::minutes(2)};
  // While an exchange waits on the client (a reply it has not taken, a body it has not sent),
  // at least minTransferRate bytes a second must move over each window of this length, or the
  // connection is closed: a client that takes a byte now and then cannot hold it for ever.
  std::chrono::milliseconds transferWindow{std::chrono::seconds(20)};
  std::uint64_t minTransferRate = 8 * 1024;
  // How long shutdown() lets requests in progress finish before it closes their connections.
  std::chrono::milliseconds shutdownGrace{std::chrono::seconds(3)};
  // Open connections at most, each open file a reply is sending counted as one more. A new
  // connection past it closes, in this order: the connection that has waited longest for its
  // next request; the one whose client has taken nothing for longest, fewest bytes in its window
  // first; the one whose header has been coming longest; any other held up by its client. When
  // none can go, the new connection is still admitted while fewer than reservedConnections are,
  // to serve a request with reservedPrefix; any other request on it is refused with 503. 0 leaves
  // the choice to the server, from the process's descriptor limit.
  std::size_t maxConnections = 0;
  // Requests whose path starts with this are kept room for, and their connections are never
  // closed to make room for others (the control protocol's). Empty: none.
  std::string reservedPrefix{};
  std::size_t reservedConnections = 8;
  // Event loops, each with a thread of its own (the first is serve()'s caller). 0: one a core.
  std::size_t eventLoops = 0;
};

class HttpServer {
 public:
  // `onLoop`, when given, is offered every request first, on its event loop (see LoopHandler).
  HttpServer(Handler handler, HttpServerOptions options = {}, LoopHandler onLoop = nullptr);
  // Shuts down and waits for serve() to return.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Serves connections until shutdown() is called. Then idle connections are closed at once,
  // requests in progress get shutdownGrace to finish, and the connections still busy after it
  // are closed (their handlers see their reads and writes fail and their stop token raised).
  // Returns once every connection has ended and every handler has returned, so nothing the
  // handler uses is touched after that. An accept failure other than a passing lack of
  // resources ends serving like a shutdown and is returned.
  Status serve(Listener listener);

  // Stops accepting and begins the graceful shutdown. Returns at once; safe to call from any
  // thread, any number of times, also before serve().
  void shutdown();

  // True on the thread of any server's event loop while it runs: where a loop handler runs.
  static bool onEventLoop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qb::service
