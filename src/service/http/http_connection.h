#pragma once

// One accepted HTTP connection, as the server sees it. Internal to the HTTP server:
// http_server.cpp accepts connections and keeps their books, http_connection.cpp serves their
// requests. Boost.Beast stays behind this header, in http_connection.cpp.

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <span>

#include "service/http/http.h"
#include "service/http/http_server.h"

namespace qb::service {

class Connection;

// What a connection needs from the server that accepted it. Called on the connection's event
// loop unless a function says otherwise; the server keeps its books under a lock, as
// connections of every loop call it.
class ConnectionHost {
 public:
  virtual const Handler& handler() const = 0;
  virtual const LoopHandler& loopHandler() const = 0;
  virtual const HttpServerOptions& options() const = 0;

  // The connection waits for its next request, or throws away the rest of one: the first to be
  // closed when connections run short.
  virtual void waiting(Connection& connection) = 0;
  // A request's header is coming in.
  virtual void readingHeader(Connection& connection) = 0;
  // A request is being answered: closed for want of room only while the client holds it up.
  virtual void busy(Connection& connection) = 0;
  // The connection has closed its socket; it leaves the books.
  virtual void closed(Connection& connection) = 0;
  // The connection holds `delta` more (or fewer) open files for replies it is sending; they
  // count against the descriptors that connections may use.
  virtual void holdFiles(int delta) = 0;

  // Runs the job on a worker thread; false when no thread can be had.
  virtual bool runHandler(std::function<void()> job) = 0;
  // True once shutdown() has begun; replies from then on close their connection. Any thread.
  virtual bool stopping() const = 0;

 protected:
  ~ConnectionHost() = default;
};

// One accepted connection. Abstract only to keep Boost.Beast out of this header:
// http_connection.cpp holds the one implementation.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // A connection over `socket`, which belongs to the event loop the connection then runs on;
  // `scratch`, that loop's, takes bytes that are read only to be thrown away.
  static std::shared_ptr<Connection> create(ConnectionHost& host,
                                            boost::asio::ip::tcp::socket socket,
                                            std::span<char> scratch);
  virtual ~Connection() = default;

  // Starts waiting for the first request. On the connection's loop, as every function below
  // but the three that tell how its client does.
  virtual void start() = 0;
  // Closes the socket at once; a running handler sees its reads and writes fail and its stop
  // token raised.
  virtual void close() = 0;
  // Closes at once, throwing away what the system still holds to send: for a client that takes
  // too little of its reply for the rest to be worth sending.
  virtual void abort() = 0;

  // True while the exchange waits on the client: a reply it has not taken, or a body it has not
  // sent. These three may be asked from any thread.
  virtual bool waitingOnClient() const = 0;
  // Bytes moved either way in the current window of the minimum rate.
  virtual std::uint64_t windowProgress() const = 0;
  // When a byte last moved to or from the client, while waiting on it.
  virtual std::chrono::steady_clock::time_point lastProgress() const = 0;

  // The server's books, under its lock.
  enum class Stage { waiting, readingHeader, busy, closed };
  Stage stage = Stage::waiting;
  std::size_t loop = 0;  // the event loop it runs on
  // Its close is on the way to its loop: it counts no more, and leaves no queue.
  bool closing = false;
  std::list<std::shared_ptr<Connection>>::iterator entry;  // in the server's list of all
  std::list<Connection*>::iterator queued;                 // in its stage's queue, when inQueue
  bool inQueue = false;
  // Admitted past the limit, in the room kept for the reserved prefix; any other request on it is
  // refused.
  bool reserved = false;
  // Its request has the reserved prefix: never closed to make room for others. Set on its loop
  // before it is booked busy, read by the server only while it is.
  bool control = false;
};

}  // namespace qb::service
