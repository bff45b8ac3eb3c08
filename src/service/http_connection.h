#pragma once

// One accepted HTTP connection, as the server sees it. Internal to the HTTP server:
// http_server.cpp accepts connections and keeps track of them, http_connection.cpp serves their
// requests. Boost.Beast stays behind this header, in http_connection.cpp.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>

#include "service/http.h"

namespace qb::service {

class Connection;

// What a connection needs from the server that accepted it: the state that shutdown() relies on.
// Calls come from the connections' own threads.
class ConnectionHost {
 public:
  // Marks the connection as waiting for a request; false when the server is stopping.
  virtual bool enterIdle(Connection& connection) = 0;
  // Marks the connection as busy with a request, which shutdown() lets finish.
  virtual void leaveIdle(Connection& connection) = 0;
  virtual bool isIdle(Connection& connection) = 0;
  // True once shutdown() has begun; replies from then on close their connection.
  virtual bool isStopping() = 0;

 protected:
  ~ConnectionHost() = default;
};

// One accepted connection, served on a thread of its own. Abstract only to keep Boost.Beast out
// of this header: http_connection.cpp holds the one implementation.
class Connection {
 public:
  // A connection of `server` that answers each request with `handler` (both must outlive it),
  // ready to accept into socket(). Throws when no memory or descriptors for its io_context can be
  // had just now.
  static std::shared_ptr<Connection> create(ConnectionHost& server, const Handler& handler,
                                            std::chrono::milliseconds headerTimeout);

  virtual ~Connection() = default;

  // The socket to accept into; it belongs to context().
  virtual boost::asio::ip::tcp::socket& socket() = 0;
  // The connection's own io_context, run only by the connection's thread.
  virtual boost::asio::io_context& context() = 0;

  // Serves requests one after another until the connection ends.
  virtual void run() = 0;
  // Posted by shutdown(); closes the connection if it is still waiting for a request.
  virtual void closeIfIdle() = 0;

  bool idle = true;   // guarded by the server's mu
  bool done = false;  // guarded by the server's mu
};

}  // namespace qb::service
