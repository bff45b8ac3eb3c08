#include "service/http_server.h"

#include <array>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/descriptors.h"
#include "platform/send_file.h"
#include "platform/socket_options.h"
#include "service/http_connection.h"
#include "service/worker_pool.h"

namespace qb::service {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using boost::system::error_code;

constexpr auto acceptRetryDelay = std::chrono::milliseconds(100);
// Worker threads kept waiting for the next request; more end when their request does.
constexpr std::size_t idleWorkers = 4;
// Connections when the process has no descriptor limit, and never more.
constexpr std::size_t mostConnections = 8192;
constexpr std::size_t fewestConnections = 16;
// A client that has taken nothing of its reply for this long is the first to go when
// connections run short.
constexpr std::chrono::seconds stallTime{1};

// Connections allowed under a descriptor limit: a quarter of it, at most 256, stays free for
// the files, upstream connections and registry that requests use.
std::size_t connectionBudget(std::size_t descriptors) {
  if (descriptors == 0) return mostConnections;
  const std::size_t reserve = std::min<std::size_t>(256, descriptors / 4);
  return std::clamp(descriptors - reserve, fewestConnections, mostConnections);
}

bool isPassing(const error_code& ec) {
  using boost::system::errc::errc_t;
  for (const errc_t passing :
       {errc_t::connection_aborted, errc_t::connection_reset, errc_t::too_many_files_open,
        errc_t::too_many_files_open_in_system, errc_t::no_buffer_space, errc_t::not_enough_memory,
        errc_t::resource_unavailable_try_again, errc_t::interrupted}) {
    if (ec == passing) return true;
  }
  return false;
}

}  // namespace

struct Listener::Impl {
  net::io_context context{1};
  tcp::acceptor acceptor{context};
};

// The server's event thread runs the listener's io_context: it accepts, waits on every
// connection, reads headers and keeps the books below. Only handlers run elsewhere.
struct HttpServer::Impl final : ConnectionHost {
  Impl(Handler h, HttpServerOptions o, LoopHandler onLoop)
      : handler_(std::move(h)),
        loopHandler_(std::move(onLoop)),
        options_(std::move(o)),
        workers_(idleWorkers, [this] { reapSoon(); }) {}

  // ConnectionHost.
  const Handler& handler() const override { return handler_; }
  const LoopHandler& loopHandler() const override { return loopHandler_; }
  const HttpServerOptions& options() const override { return options_; }
  void waiting(Connection& c) override { queue(c, Connection::Stage::waiting, waiting_); }
  void readingHeader(Connection& c) override {
    queue(c, Connection::Stage::readingHeader, reading_);
  }
  void busy(Connection& c) override { queue(c, Connection::Stage::busy, busy_); }
  void closed(Connection& c) override;
  void holdFiles(int delta) override { filesHeld_ += delta; }
  bool runHandler(std::function<void()> job) override;
  bool stopping() const override { return stopping_.load(); }
  std::span<char> discardBuffer() override { return discard_; }

  Status serve(tcp::acceptor& acceptor, net::io_context& context);
  void shutdown();
  // Returns once no serve() runs.
  void waitUntilServed() {
    std::unique_lock lock(mu_);
    servingEnded_.wait(lock, [this] { return !serving_; });
  }

 private:
  void queue(Connection& c, Connection::Stage stage, std::list<Connection*>& into);
  void unqueue(Connection& c);
  void acceptNext();
  void accepted(const error_code& ec, tcp::socket socket);
  void admit(tcp::socket socket, bool lastChance);
  // Closes the connection that can best be spared; false when none can be.
  bool makeRoom();
  // Connections and the files their replies hold, against maxConnections_.
  std::size_t inUse() const { return all_.size() - reservedInUse_ + filesHeld_; }
  void beginShutdown();
  // Lets the event loop end once shutting down has nothing left to wait for.
  void finishIfDone();
  void reapSoon();

  const Handler handler_;
  const LoopHandler loopHandler_;
  const HttpServerOptions options_;
  std::atomic<bool> stopping_{false};

  // Guards context_, so that shutdown() and ended workers find the running event loop.
  std::mutex mu_;
  std::condition_variable servingEnded_;
  net::io_context* context_ = nullptr;
  bool serving_ = false;

  // The event thread's own.
  tcp::acceptor* acceptor_ = nullptr;
  std::optional<net::steady_timer> retry_;
  std::optional<net::steady_timer> grace_;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> keepRunning_;
  std::size_t maxConnections_ = 0;
  bool shuttingDown_ = false;
  std::size_t handlersRunning_ = 0;
  std::list<std::shared_ptr<Connection>> all_;
  std::list<Connection*> waiting_;  // longest waiting first
  std::list<Connection*> reading_;  // header begun longest ago first
  std::list<Connection*> busy_;     // a request being answered
  std::size_t filesHeld_ = 0;
  std::size_t reservedInUse_ = 0;  // admitted past the limit for the reserved prefix
  std::array<char, 16 * 1024> discard_;
  Status result_;

  WorkerPool workers_;  // last: joined before what its jobs use goes away
};

void HttpServer::Impl::queue(Connection& c, Connection::Stage stage, std::list<Connection*>& into) {
  unqueue(c);
  c.stage = stage;
  c.queued = into.insert(into.end(), &c);
  c.inQueue = true;
}

void HttpServer::Impl::unqueue(Connection& c) {
  if (!c.inQueue) return;
  (c.stage == Connection::Stage::waiting         ? waiting_
   : c.stage == Connection::Stage::readingHeader ? reading_
                                                 : busy_)
      .erase(c.queued);
  c.inQueue = false;
}

void HttpServer::Impl::closed(Connection& c) {
  unqueue(c);
  c.stage = Connection::Stage::closed;
  if (c.reserved) --reservedInUse_;
  all_.erase(c.entry);
  finishIfDone();
}

bool HttpServer::Impl::runHandler(std::function<void()> job) {
  ++handlersRunning_;
  const bool started = workers_.run([this, job = std::move(job)] {
    job();
    net::post(*context_, [this] {
      --handlersRunning_;
      finishIfDone();
    });
  });
  if (!started) --handlersRunning_;
  return started;
}

Status HttpServer::Impl::serve(tcp::acceptor& acceptor, net::io_context& context) {
  {
    std::lock_guard lock(mu_);
    if (serving_) return fail("serve: already serving");
    if (stopping_) return {};
    serving_ = true;
    context_ = &context;
  }
  platform::ignoreBrokenPipe();
  acceptor_ = &acceptor;
  retry_.emplace(context);
  grace_.emplace(context);
  keepRunning_.emplace(context.get_executor());
  maxConnections_ = options_.maxConnections != 0 ? options_.maxConnections
                                                 : connectionBudget(platform::descriptorLimit());
  acceptNext();
  for (;;) {
    try {
      context.run();
      break;
    } catch (const std::exception&) {
      // Connections catch their own failures; whatever still escapes ends only its handler.
    }
  }
  workers_.join();
  // The timers belong to the listener's io_context, which ends with serve().
  retry_.reset();
  grace_.reset();
  keepRunning_.reset();
  acceptor_ = nullptr;
  {
    std::lock_guard lock(mu_);
    context_ = nullptr;
    serving_ = false;
  }
  servingEnded_.notify_all();
  return result_;
}

void HttpServer::Impl::acceptNext() {
  acceptor_->async_accept(
      [this](const error_code& ec, tcp::socket socket) { accepted(ec, std::move(socket)); });
}

void HttpServer::Impl::accepted(const error_code& ec, tcp::socket socket) {
  if (shuttingDown_) return;
  if (ec) {
    if (!isPassing(ec)) {
      result_ = fail("accept tcp: " + ec.message());
      return beginShutdown();
    }
    // Out of descriptors or memory for a moment: give some back and try again, at once when one
    // was given back.
    if (makeRoom()) return acceptNext();
    retry_->expires_after(acceptRetryDelay);
    retry_->async_wait([this](const error_code& ec) {
      if (!ec && !shuttingDown_) acceptNext();
    });
    return;
  }
  admit(std::move(socket), false);
  acceptNext();
}

void HttpServer::Impl::admit(tcp::socket socket, bool lastChance) {
  if (shuttingDown_) return;
  // Closing a connection admitted into the reserved room makes none elsewhere.
  while (inUse() >= maxConnections_ && makeRoom()) {
  }
  const bool reserved = inUse() >= maxConnections_ && !options_.reservedPrefix.empty() &&
                        reservedInUse_ < options_.reservedConnections;
  if (inUse() >= maxConnections_ && !reserved) {
    // A reply already sent may not have been booked yet (its completion can be queued behind
    // this accept, as under IOCP), leaving a connection counted as busy that is about to wait.
    // Decide once more after what is queued has run.
    if (!lastChance) {
      return net::post(*context_, [this, socket = std::move(socket)]() mutable {
        admit(std::move(socket), true);
      });
    }
    error_code ignored;
    socket.close(ignored);
  } else {
    try {
      auto connection = Connection::create(*this, std::move(socket));
      connection->entry = all_.insert(all_.end(), connection);
      if (reserved) {
        connection->reserved = true;
        ++reservedInUse_;
      }
      connection->start();
    } catch (const std::exception&) {
      // No memory for it: the socket closes with it.
    }
  }
}

bool HttpServer::Impl::makeRoom() {
  // Of the connections whose client holds up its exchange (never a control one), the one that
  // has moved fewest bytes in its window, the longest stalled first among equals.
  const auto heldUp = [this](bool stalledOnly) -> Connection* {
    const auto stalledSince = std::chrono::steady_clock::now() - stallTime;
    Connection* least = nullptr;
    for (Connection* c : busy_) {
      if (c->control || !c->waitingOnClient()) continue;
      if (stalledOnly && c->lastProgress() > stalledSince) continue;
      if (least == nullptr || c->windowProgress() < least->windowProgress() ||
          (c->windowProgress() == least->windowProgress() &&
           c->lastProgress() < least->lastProgress())) {
        least = c;
      }
    }
    return least;
  };
  if (waiting_.empty()) {
    if (Connection* stalled = heldUp(true)) {
      stalled->abort();
      return true;
    }
  }
  Connection* spare = !waiting_.empty()   ? waiting_.front()
                      : !reading_.empty() ? reading_.front()
                                          : nullptr;
  if (spare != nullptr) {
    spare->close();
    return true;
  }
  // A client that holds up its reply: what the system still holds of the reply goes too.
  spare = heldUp(false);
  if (spare == nullptr) return false;
  spare->abort();
  return true;
}

void HttpServer::Impl::shutdown() {
  stopping_ = true;
  std::lock_guard lock(mu_);
  if (context_ != nullptr) net::post(*context_, [this] { beginShutdown(); });
}

void HttpServer::Impl::beginShutdown() {
  if (shuttingDown_) return;
  shuttingDown_ = true;
  stopping_ = true;
  error_code ignored;
  acceptor_->close(ignored);
  retry_->cancel();
  // Connections without a request in progress go at once; busy ones get the grace period.
  while (!waiting_.empty()) waiting_.front()->close();
  while (!reading_.empty()) reading_.front()->close();
  grace_->expires_after(options_.shutdownGrace);
  grace_->async_wait([this](const error_code& ec) {
    if (ec) return;
    while (!all_.empty()) all_.front()->close();
  });
  finishIfDone();
}

void HttpServer::Impl::finishIfDone() {
  if (!shuttingDown_ || !all_.empty() || handlersRunning_ != 0) return;
  grace_->cancel();
  keepRunning_.reset();
}

void HttpServer::Impl::reapSoon() {
  std::lock_guard lock(mu_);
  if (context_ != nullptr) net::post(*context_, [this] { workers_.reap(); });
}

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

HttpServer::HttpServer(Handler handler, HttpServerOptions options, LoopHandler onLoop)
    : impl_(std::make_unique<Impl>(std::move(handler), std::move(options), std::move(onLoop))) {}

HttpServer::~HttpServer() {
  impl_->shutdown();
  impl_->waitUntilServed();
}

Status HttpServer::serve(Listener listener) {
  if (!listener.impl_) return fail("serve: no listener");
  return impl_->serve(listener.impl_->acceptor, listener.impl_->context);
}

void HttpServer::shutdown() { impl_->shutdown(); }

}  // namespace qb::service
