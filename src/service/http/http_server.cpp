#include "service/http/http_server.h"

#include <algorithm>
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
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/descriptors.h"
#include "platform/send_file.h"
#include "platform/socket_options.h"
#include "service/http/http_connection.h"
#include "service/http/worker_pool.h"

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
// Event loops when the choice is the server's: one a core, and never more than this.
constexpr std::size_t mostLoops = 16;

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

namespace {

thread_local bool onLoopThread = false;

// Runs the loop until it runs out of work.
void runLoop(net::io_context& context) {
  onLoopThread = true;
  for (;;) {
    try {
      context.run();
      break;
    } catch (const std::exception&) {
      // Connections catch their own failures; whatever still escapes ends only its handler.
    }
  }
  onLoopThread = false;
}

// One event loop: an io_context and the thread that runs it.
struct EventLoop {
  EventLoop(std::size_t i, net::io_context* shared)
      : index(i),
        own(shared == nullptr ? std::make_unique<net::io_context>(1) : nullptr),
        context(shared == nullptr ? *own : *shared),
        keepRunning(context.get_executor()) {}

  const std::size_t index;
  const std::unique_ptr<net::io_context> own;  // all but the first, which runs the listener's
  net::io_context& context;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> keepRunning;
  std::thread thread;                     // all but the first, which serve()'s caller runs
  std::array<char, 16 * 1024> discard{};  // bytes read only to be thrown away
  std::size_t connections = 0;            // under the server's lock
};

}  // namespace

// The first event loop runs the listener's io_context: it accepts, and hands each connection to
// the loop that holds fewest, itself included. A connection runs on its loop alone; the books of
// every connection (what each is doing, and what they hold against the limit) are kept under one
// lock, held for a list update at a time, so that room can be made from any loop's connections.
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
  void waiting(Connection& c) override { book(c, Connection::Stage::waiting, waiting_); }
  void readingHeader(Connection& c) override {
    book(c, Connection::Stage::readingHeader, reading_);
  }
  void busy(Connection& c) override { book(c, Connection::Stage::busy, busy_); }
  void closed(Connection& c) override;
  void holdFiles(int delta) override { filesHeld_ += delta; }
  bool runHandler(std::function<void()> job) override;
  bool stopping() const override { return stopping_.load(); }

  Status serve(tcp::acceptor& acceptor, net::io_context& context);
  void shutdown();
  // Returns once no serve() runs.
  void waitUntilServed() {
    std::unique_lock lock(mu_);
    servingEnded_.wait(lock, [this] { return !serving_; });
  }

 private:
  // Sets up the event loops: the first runs `context`, each other a thread of its own.
  void startLoops(net::io_context& context);
  void book(Connection& c, Connection::Stage stage, std::list<Connection*>& into);
  void queue(Connection& c, Connection::Stage stage, std::list<Connection*>& into);
  void unqueue(Connection& c);
  EventLoop& leastLoaded();
  void acceptNext();
  void accepted(const error_code& ec, tcp::socket socket, EventLoop& loop);
  void admit(tcp::socket socket, EventLoop& loop, bool lastChance);
  // Runs `then` on the first loop once every loop has run what it had queued, twice over: a
  // loop queues what its handler set going (a write's completion among them) only when the
  // handler returns, behind a first visit posted while it ran.
  void afterQueued(std::function<void()> then, std::size_t hop = 1);
  // Closes the connection that can best be spared; false when none can be. Under the lock; the
  // close runs on the connection's loop, then `then`, when given, on the first loop.
  bool makeRoom(std::function<void()> then = nullptr);
  // Takes the connection out of the books at once and sends its close to its loop.
  void evict(Connection& c, bool abort, std::function<void()> then = nullptr);
  // Connections and the files their replies hold, against maxConnections_. Under the lock.
  std::size_t inUse() const {
    const std::int64_t files = filesHeld_.load();
    return all_.size() - reservedInUse_ - closing_ +
           static_cast<std::size_t>(std::max<std::int64_t>(files, 0));
  }
  void beginShutdown();
  // Lets the event loops end once shutting down has nothing left to wait for. Under the lock.
  void finishIfDone();
  void reapSoon();

  const Handler handler_;
  const LoopHandler loopHandler_;
  const HttpServerOptions options_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::int64_t> filesHeld_{0};

  // Guards what follows, up to the first loop's own.
  std::mutex mu_;
  std::condition_variable servingEnded_;
  bool serving_ = false;
  // Set up before the loops run and kept until every one has ended.
  std::vector<std::unique_ptr<EventLoop>> loops_;
  std::size_t maxConnections_ = 0;
  bool shuttingDown_ = false;
  bool finished_ = false;
  std::size_t handlersRunning_ = 0;
  std::size_t admitting_ = 0;  // accepted connections waiting for a last look at the room
  std::list<std::shared_ptr<Connection>> all_;
  std::list<Connection*> waiting_;  // longest waiting first
  std::list<Connection*> reading_;  // header begun longest ago first
  std::list<Connection*> busy_;     // a request being answered
  std::size_t reservedInUse_ = 0;   // admitted past the limit for the reserved prefix
  std::size_t closing_ = 0;         // closes on their way to their loops

  // The first loop's own.
  tcp::acceptor* acceptor_ = nullptr;
  std::optional<net::steady_timer> retry_;
  std::optional<net::steady_timer> grace_;
  Status result_;

  WorkerPool workers_;  // last: joined before what its jobs use goes away
};

void HttpServer::Impl::book(Connection& c, Connection::Stage stage, std::list<Connection*>& into) {
  std::lock_guard lock(mu_);
  queue(c, stage, into);
}

void HttpServer::Impl::queue(Connection& c, Connection::Stage stage, std::list<Connection*>& into) {
  if (c.closing || c.stage == Connection::Stage::closed) return;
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
  std::lock_guard lock(mu_);
  unqueue(c);
  c.stage = Connection::Stage::closed;
  if (c.closing) {
    --closing_;  // counted out when its close was sent
  } else if (c.reserved) {
    --reservedInUse_;
  }
  --loops_[c.loop]->connections;
  all_.erase(c.entry);
  finishIfDone();
}

bool HttpServer::Impl::runHandler(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    ++handlersRunning_;
  }
  const bool started = workers_.run([this, job = std::move(job)]() mutable {
    job();
    job = nullptr;  // what the job holds goes before the server may end
    std::lock_guard lock(mu_);
    --handlersRunning_;
    finishIfDone();
  });
  if (!started) {
    std::lock_guard lock(mu_);
    --handlersRunning_;
  }
  return started;
}

Status HttpServer::Impl::serve(tcp::acceptor& acceptor, net::io_context& context) {
  {
    std::lock_guard lock(mu_);
    if (serving_) return fail("serve: already serving");
    if (stopping_) return {};
    serving_ = true;
    shuttingDown_ = finished_ = false;
    maxConnections_ = options_.maxConnections != 0 ? options_.maxConnections
                                                   : connectionBudget(platform::descriptorLimit());
    startLoops(context);
  }
  platform::ignoreBrokenPipe();
  acceptor_ = &acceptor;
  retry_.emplace(context);
  grace_.emplace(context);
  acceptNext();
  runLoop(context);
  for (const auto& loop : loops_) {
    if (loop->thread.joinable()) loop->thread.join();
  }
  workers_.join();
  // The timers belong to the listener's io_context, which ends with serve().
  retry_.reset();
  grace_.reset();
  acceptor_ = nullptr;
  {
    std::lock_guard lock(mu_);
    loops_.clear();
    serving_ = false;
  }
  servingEnded_.notify_all();
  return result_;
}

void HttpServer::Impl::startLoops(net::io_context& context) {
  const std::size_t count =
      options_.eventLoops != 0
          ? options_.eventLoops
          : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, mostLoops);
  loops_.push_back(std::make_unique<EventLoop>(0, &context));
  for (std::size_t i = 1; i < count; ++i) {
    auto loop = std::make_unique<EventLoop>(i, nullptr);
    try {
      loop->thread = std::thread([&context = loop->context] { runLoop(context); });
    } catch (const std::system_error&) {
      break;  // the loops already running serve
    }
    loops_.push_back(std::move(loop));
  }
}

EventLoop& HttpServer::Impl::leastLoaded() {
  std::lock_guard lock(mu_);
  EventLoop* least = loops_.front().get();
  for (const auto& loop : loops_) {
    if (loop->connections < least->connections) least = loop.get();
  }
  return *least;
}

void HttpServer::Impl::acceptNext() {
  EventLoop& loop = leastLoaded();
  // The socket is made on the loop that will run it: under IOCP a socket stays with the port it
  // was first tied to.
  acceptor_->async_accept(net::any_io_executor(loop.context.get_executor()),
                          [this, &loop](const error_code& ec, tcp::socket socket) {
                            accepted(ec, std::move(socket), loop);
                          });
}

void HttpServer::Impl::accepted(const error_code& ec, tcp::socket socket, EventLoop& loop) {
  if (stopping_) return;
  if (ec) {
    if (!isPassing(ec)) {
      result_ = fail("accept tcp: " + ec.message());
      return beginShutdown();
    }
    // Out of descriptors or memory for a moment: give some back and try again, at once when one
    // was given back.
    bool madeRoom = false;
    {
      std::lock_guard lock(mu_);
      madeRoom = makeRoom([this] { acceptNext(); });
    }
    if (madeRoom) return;
    retry_->expires_after(acceptRetryDelay);
    retry_->async_wait([this](const error_code& ec) {
      if (!ec && !stopping_) acceptNext();
    });
    return;
  }
  admit(std::move(socket), loop, false);
  acceptNext();
}

void HttpServer::Impl::admit(tcp::socket socket, EventLoop& loop, bool lastChance) {
  std::shared_ptr<Connection> connection;
  {
    std::lock_guard lock(mu_);
    if (lastChance) --admitting_;
    if (shuttingDown_) return finishIfDone();
    // Closing a connection admitted into the reserved room makes none elsewhere.
    while (inUse() >= maxConnections_ && makeRoom()) {
    }
    const bool reserved = inUse() >= maxConnections_ && !options_.reservedPrefix.empty() &&
                          reservedInUse_ < options_.reservedConnections;
    if (inUse() >= maxConnections_ && !reserved) {
      if (lastChance) return;  // the socket closes as it goes
      // A reply already sent may not have been booked yet (its completion can be queued behind
      // this accept, as under IOCP, and on another loop), leaving a connection counted as busy
      // that is about to wait. Decide once more after what every loop has queued has run.
      ++admitting_;
      auto held = std::make_shared<tcp::socket>(std::move(socket));
      return afterQueued([this, held, &loop] { admit(std::move(*held), loop, true); });
    }
    try {
      connection = Connection::create(*this, std::move(socket), loop.discard);
    } catch (const std::exception&) {
      return;  // no memory for it: the socket closes with it
    }
    connection->entry = all_.insert(all_.end(), connection);
    connection->loop = loop.index;
    ++loop.connections;
    if (reserved) {
      connection->reserved = true;
      ++reservedInUse_;
    }
    queue(*connection, Connection::Stage::waiting, waiting_);
  }
  net::post(loop.context, [connection] { connection->start(); });
}

void HttpServer::Impl::afterQueued(std::function<void()> then, std::size_t hop) {
  if (hop >= 2 * loops_.size()) return net::post(loops_.front()->context, std::move(then));
  net::post(loops_[hop % loops_.size()]->context, [this, then = std::move(then), hop]() mutable {
    afterQueued(std::move(then), hop + 1);
  });
}

bool HttpServer::Impl::makeRoom(std::function<void()> then) {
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
      evict(*stalled, true, std::move(then));
      return true;
    }
  }
  Connection* spare = !waiting_.empty()   ? waiting_.front()
                      : !reading_.empty() ? reading_.front()
                                          : nullptr;
  if (spare != nullptr) {
    evict(*spare, false, std::move(then));
    return true;
  }
  // A client that holds up its reply: what the system still holds of the reply goes too.
  spare = heldUp(false);
  if (spare == nullptr) return false;
  evict(*spare, true, std::move(then));
  return true;
}

void HttpServer::Impl::evict(Connection& c, bool abort, std::function<void()> then) {
  unqueue(c);
  c.closing = true;
  ++closing_;
  if (c.reserved) --reservedInUse_;
  net::post(loops_[c.loop]->context,
            [this, connection = c.shared_from_this(), abort, then = std::move(then)] {
              if (abort) {
                connection->abort();
              } else {
                connection->close();
              }
              if (then) net::post(loops_.front()->context, then);
            });
}

void HttpServer::Impl::shutdown() {
  stopping_ = true;
  std::lock_guard lock(mu_);
  if (!loops_.empty()) net::post(loops_.front()->context, [this] { beginShutdown(); });
}

void HttpServer::Impl::beginShutdown() {
  std::lock_guard lock(mu_);
  if (shuttingDown_) return;
  shuttingDown_ = true;
  stopping_ = true;
  error_code ignored;
  acceptor_->close(ignored);
  retry_->cancel();
  // Connections without a request in progress go at once; busy ones get the grace period.
  while (!waiting_.empty()) evict(*waiting_.front(), false);
  while (!reading_.empty()) evict(*reading_.front(), false);
  grace_->expires_after(options_.shutdownGrace);
  grace_->async_wait([this](const error_code& ec) {
    if (ec) return;
    std::lock_guard lock(mu_);
    for (const auto& c : all_) {
      if (!c->closing) evict(*c, false);
    }
  });
  finishIfDone();
}

void HttpServer::Impl::finishIfDone() {
  if (!shuttingDown_ || finished_ || !all_.empty() || handlersRunning_ != 0 || admitting_ != 0) {
    return;
  }
  finished_ = true;
  // Posted: this may run on any thread, and the timers are the first loop's.
  net::post(loops_.front()->context, [this] {
    grace_->cancel();
    retry_->cancel();
  });
  for (const auto& loop : loops_) loop->keepRunning.reset();
}

void HttpServer::Impl::reapSoon() {
  std::lock_guard lock(mu_);
  if (!loops_.empty()) net::post(loops_.front()->context, [this] { workers_.reap(); });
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

bool HttpServer::onEventLoop() { return onLoopThread; }

}  // namespace qb::service
