#include "service/http_server.h"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <list>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/socket_options.h"
#include "service/http_connection.h"

namespace qb::service {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

constexpr auto acceptRetryDelay = std::chrono::milliseconds(100);

}  // namespace

struct Listener::Impl {
  net::io_context context{1};
  tcp::acceptor acceptor{context};
};

struct HttpServer::Impl final : ConnectionHost {
  Impl(Handler h, HttpServerOptions o) : handler(std::move(h)), options(o) {}
  ~Impl();

  void shutdown();
  // ConnectionHost, called from the connections' threads.
  bool enterIdle(Connection& connection) override;
  void leaveIdle(Connection& connection) override;
  bool isIdle(Connection& connection) override;
  bool isStopping() override;
  // Registers an accepted connection and starts its thread; drops it when stopping.
  void start(const std::shared_ptr<Impl>& self, const std::shared_ptr<Connection>& connection);
  void finished(Connection& connection);
  // Joins the threads of connections that have ended.
  void reap();
  // Waits for all connections until the grace period after shutdown() ends; joins those that
  // finished and detaches the rest, which keep what they use alive through shared pointers.
  void waitForConnections();

  const Handler handler;
  const HttpServerOptions options;

  std::mutex mu;
  std::condition_variable changed;
  bool stopping = false;
  Clock::time_point stopAt;
  net::io_context* acceptContext = nullptr;  // set while serve() accepts
  tcp::acceptor* acceptor = nullptr;
  struct Running {
    std::shared_ptr<Connection> connection;
    std::thread thread;
  };
  std::list<Running> running;
};

HttpServer::Impl::~Impl() {
  // serve() leaves no thread behind; this covers a server destroyed while serve() still ran.
  for (auto& entry : running) {
    if (entry.thread.joinable()) entry.thread.detach();
  }
}

void HttpServer::Impl::shutdown() {
  std::lock_guard lock(mu);
  if (stopping) return;
  stopping = true;
  stopAt = Clock::now();
  if (acceptContext != nullptr) {
    net::post(*acceptContext, [a = acceptor] {
      error_code ignored;
      a->close(ignored);
    });
  }
  for (auto& entry : running) {
    if (entry.connection->idle && !entry.connection->done) {
      // The connection's own thread closes it: its socket is used there only.
      net::post(entry.connection->context(), [c = entry.connection.get()] { c->closeIfIdle(); });
    }
  }
  changed.notify_all();
}

bool HttpServer::Impl::enterIdle(Connection& connection) {
  std::lock_guard lock(mu);
  if (stopping) return false;
  connection.idle = true;
  return true;
}

void HttpServer::Impl::leaveIdle(Connection& connection) {
  std::lock_guard lock(mu);
  connection.idle = false;
}

bool HttpServer::Impl::isIdle(Connection& connection) {
  std::lock_guard lock(mu);
  return connection.idle;
}

bool HttpServer::Impl::isStopping() {
  std::lock_guard lock(mu);
  return stopping;
}

void HttpServer::Impl::start(const std::shared_ptr<Impl>& self,
                             const std::shared_ptr<Connection>& connection) {
  std::lock_guard lock(mu);
  if (stopping) return;
  running.emplace_back();
  running.back().connection = connection;
  try {
    running.back().thread = std::thread([self, connection] {
      connection->run();
      self->finished(*connection);
    });
  } catch (const std::system_error&) {
    running.pop_back();  // no thread to be had: the connection is dropped
  }
}

void HttpServer::Impl::finished(Connection& connection) {
  std::lock_guard lock(mu);
  connection.done = true;
  changed.notify_all();
}

void HttpServer::Impl::reap() {
  std::list<Running> ended;
  {
    std::lock_guard lock(mu);
    for (auto it = running.begin(); it != running.end();) {
      auto current = it++;
      if (current->connection->done) ended.splice(ended.end(), running, current);
    }
  }
  for (auto& entry : ended) entry.thread.join();
}

void HttpServer::Impl::waitForConnections() {
  std::list<Running> ended;
  std::list<Running> lingering;
  {
    std::unique_lock lock(mu);
    changed.wait_until(lock, stopAt + options.shutdownGrace, [&] {
      return std::ranges::all_of(running,
                                 [](const Running& entry) { return entry.connection->done; });
    });
    for (auto it = running.begin(); it != running.end();) {
      auto current = it++;
      auto& into = current->connection->done ? ended : lingering;
      into.splice(into.end(), running, current);
    }
  }
  for (auto& entry : ended) entry.thread.join();
  for (auto& entry : lingering) entry.thread.detach();
}

namespace {

// Accepts connections on the serve() thread and hands each to a thread of its own.
class AcceptLoop {
 public:
  AcceptLoop(std::shared_ptr<HttpServer::Impl> server, tcp::acceptor& acceptor)
      : server_(std::move(server)), acceptor_(acceptor), retry_(acceptor.get_executor()) {}

  void next() {
    std::shared_ptr<Connection> connection;
    try {
      connection = Connection::create(*server_, server_->handler, server_->options.headerTimeout);
    } catch (const std::exception&) {
      return retryLater();  // no memory or descriptors for its io_context just now
    }
    acceptor_.async_accept(connection->socket(),
                           [this, connection](const error_code& ec) { accepted(ec, connection); });
  }

  Status result;

 private:
  static bool isPassing(const error_code& ec) {
    using boost::system::errc::errc_t;
    for (const errc_t passing :
         {errc_t::connection_aborted, errc_t::connection_reset, errc_t::too_many_files_open,
          errc_t::too_many_files_open_in_system, errc_t::no_buffer_space, errc_t::not_enough_memory,
          errc_t::resource_unavailable_try_again, errc_t::interrupted}) {
      if (ec == passing) return true;
    }
    return false;
  }

  void accepted(const error_code& ec, const std::shared_ptr<Connection>& connection) {
    if (server_->isStopping()) return;
    if (ec) {
      if (!isPassing(ec)) {
        result = fail("accept tcp: " + ec.message());
        return;
      }
      return retryLater();  // out of descriptors or memory for a moment
    }
    server_->start(server_, connection);
    server_->reap();
    next();
  }

  void retryLater() {
    retry_.expires_after(acceptRetryDelay);
    retry_.async_wait([this](const error_code& ec) {
      if (!ec && !server_->isStopping()) next();
    });
  }

  std::shared_ptr<HttpServer::Impl> server_;
  tcp::acceptor& acceptor_;
  net::steady_timer retry_;
};

}  // namespace

Result<Listener> Listener::bind(int port) {
  const std::string where = "listen tcp 127.0.0.1:" + std::to_string(port);
  if (port < 0 || port > 65535) return fail(where + ": invalid port");
  try {
    auto impl = std::make_unique<Impl>();
    auto& acceptor = impl->acceptor;
    const tcp::endpoint endpoint(net::ip::address_v4::loopback(),
                                 static_cast<unsigned short>(port));
    error_code ec;
    const auto failed = [&](std::string_view step) {
      return fail(where + ": " + std::string(step) + ": " + ec.message());
    };
    if (acceptor.open(endpoint.protocol(), ec); ec) return failed("socket");
    if constexpr (platform::reuseListenAddress) {
      if (acceptor.set_option(tcp::acceptor::reuse_address(true), ec); ec)
        return failed("setsockopt");
    }
    if (acceptor.bind(endpoint, ec); ec) return failed("bind");
    if (acceptor.listen(net::socket_base::max_listen_connections, ec); ec) return failed("listen");
    return Listener(std::move(impl));
  } catch (const std::exception& e) {
    return fail(where + ": " + e.what());
  }
}

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&&) noexcept = default;
Listener::~Listener() = default;

int Listener::port() const {
  if (!impl_) return 0;
  error_code ec;
  const auto endpoint = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

HttpServer::HttpServer(Handler handler, HttpServerOptions options)
    : impl_(std::make_shared<Impl>(std::move(handler), options)) {}

HttpServer::~HttpServer() { impl_->shutdown(); }

Status HttpServer::serve(Listener listener) {
  if (!listener.impl_) return fail("serve: no listener");
  Impl& server = *impl_;
  {
    std::lock_guard lock(server.mu);
    if (server.stopping) return {};
    if (server.acceptContext != nullptr) return fail("serve: already serving");
    server.acceptContext = &listener.impl_->context;
    server.acceptor = &listener.impl_->acceptor;
  }
  Status result;
  try {
    AcceptLoop loop(impl_, listener.impl_->acceptor);
    loop.next();
    listener.impl_->context.run();
    result = loop.result;
  } catch (const std::exception& e) {
    result = fail(std::string("serve: ") + e.what());
  }
  {
    std::lock_guard lock(server.mu);
    server.acceptContext = nullptr;
    server.acceptor = nullptr;
  }
  // Serving ended on an error: the connections are wound down as in a shutdown.
  server.shutdown();
  server.waitForConnections();
  return result;
}

void HttpServer::shutdown() { impl_->shutdown(); }

}  // namespace qb::service
