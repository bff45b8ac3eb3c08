#include "service/http/http_connection.h"

// The connection's states on its event loop: waiting for a request, reading its header, running
// its handler, sending the reply, reading away an unread body, lingering before the close. The
// framing of the reply is http_exchange.cpp's. With http_request_parser.cpp and
// http_exchange.cpp, the only place that includes Boost.Beast: it is heavy to compile, and nothing
// else needs it.
#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/send_file.h"
#include "platform/socket_options.h"
#include "service/http/http_exchange.h"
#include "service/http/http_request_parser.h"

namespace qb::service {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;
using std::chrono::milliseconds;

// Bytes a connection keeps of what the client sent ahead: a whole header, or a chunk-size line,
// its extensions or the trailers, which can never be longer than this.
constexpr std::size_t bufferLimit = headerLimit + 8 * 1024;
// How long, and how many bytes, a closing connection goes on reading what the client still
// sends, so that closing on unread data does not reset the connection under its last reply.
constexpr milliseconds lingerTime{500};
constexpr std::size_t maxLingerBytes = 1024 * 1024;
// The most one write hands to the socket at a time, so progress is counted as it goes.
constexpr std::size_t writeStep = 64 * 1024;

bool isParseError(const error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category();
}

// The connection over a socket of one of the server's event loops, its "event thread".
// Everything that touches the socket, the timers, the buffer and the parser runs on that thread.
// A handler on a worker thread reads the body through await(), which posts the read there and
// waits; its reply goes into the connection's queue of segments, which the event thread sends on
// as the client takes them.
class HttpConnection final : public Connection {
 public:
  HttpConnection(ConnectionHost& host, tcp::socket socket, std::span<char> scratch)
      : host_(host),
        options_(host.options()),
        scratch_(scratch),
        socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        rateTimer_(socket_.get_executor()) {}

  void start() override;
  void close() override;
  void abort() override {
    error_code ignored;
    socket_.set_option(tcp::socket::linger(true, 0), ignored);
    close();
  }
  bool waitingOnClient() const override { return pumping_ || readingBody_; }
  std::uint64_t windowProgress() const override {
    const std::uint64_t start = windowStart_;
    const std::uint64_t moved = moved_;
    return moved > start ? moved - start : 0;  // a new request may be resetting both
  }
  std::chrono::steady_clock::time_point lastProgress() const override { return lastMoved_; }

  // Called on the handler's thread: the event thread's own when `onLoop`.
  Result<std::size_t> readBody(std::span<char> out, bool onLoop);
  // Queues a piece of the reply. A handler on a worker then waits while more than
  // streamThreshold bytes are queued; on the event thread nothing waits. False once the
  // connection has been lost.
  bool queue(Segment segment, bool onLoop);
  const RequestParser& parser() const { return *parser_; }
  bool stopping() const { return host_.stopping(); }

 private:
  std::shared_ptr<HttpConnection> self() {
    return std::static_pointer_cast<HttpConnection>(shared_from_this());
  }

  void awaitRequest(bool first);
  // Reads the request's header; `now` first takes what has already arrived without waiting.
  void readHeader(bool first, bool now);
  void watchPeer();
  void readBodyStep();
  void onHeader(const error_code& ec);
  // Offers the request to the loop handler; false when it goes to a worker instead.
  bool answerOnLoop(Request& request);
  void runHandler(Request& request);
  // What the request's header says about the framing of its reply.
  RequestFraming framing(bool onLoop) const;
  // Queues what the exchange left to send and ends it once the queue has gone out.
  void endReply(Exchange& exchange, bool onLoop);
  void push(Segment segment);
  void pump();
  void pumpFile();
  void copyStep();
  void popFront();
  void replySent(Next next);
  // A write's completion condition that counts the bytes the client takes as they go.
  auto countProgress() {
    return [this, counted = std::size_t{0}](const error_code& ec,
                                            std::size_t n) mutable -> std::size_t {
      if (ec) return 0;
      progressed(n - counted);
      counted = n;
      return writeStep;
    };
  }
  void progressed(std::uint64_t n);
  // Starts a window of the minimum rate unless one runs.
  void watchRate();
  void checkRate();
  void stopRate();
  void afterExchange(Next next);
  void keepAlive();
  void drain();
  void drainStep();
  void refuse(int status);
  void linger();
  void lingerStep();
  // Closes the connection when `limit` passes before the next arm() or disarm().
  void arm(milliseconds limit);
  void disarm();
  void waitDeadline();
  void waitRate();

  // Runs `start` on the event thread and waits until it has called finishOp.
  template <class Start>
  std::pair<error_code, std::size_t> await(Start&& start);
  void finishOp(const error_code& ec, std::size_t n);

  ConnectionHost& host_;
  const HttpServerOptions& options_;
  const std::span<char> scratch_;  // the loop's, for bytes read only to be thrown away
  tcp::socket socket_;
  net::steady_timer timer_;
  static constexpr auto noDeadline = std::chrono::steady_clock::time_point::max();
  std::chrono::steady_clock::time_point deadline_ = noDeadline;  // when the connection closes
  std::chrono::steady_clock::time_point timerAt_ = noDeadline;   // when timer_'s wait ends
  // Kept across requests: it may already hold the start of a pipelined request.
  beast::flat_buffer buffer_{bufferLimit};
  std::optional<RequestParser> parser_;
  std::stop_source stop_;
  bool closed_ = false;
  // From the header until the reply has gone out, the socket is watched for the client's going
  // away, which raises stop_ so that work on its behalf ends early.
  bool handling_ = false;
  bool watchingPeer_ = false;
  unsigned watches_ = 0;       // tells the current watch from those that ended late
  bool watchPending_ = false;  // the current watch's wait has not completed yet
  // The exchange is over and the watch's wait, still pending, is the wait for the next request:
  // no wait is cancelled and another started (a call to the reactor each, a trip through the
  // completion port under Windows).
  bool watchAwaits_ = false;
  bool peerEnded_ = false;
  unsigned requests_ = 0;      // tells a watch that ended late from the current one
  std::size_t discarded_ = 0;  // by drain() or linger()

  // The reply's queue, sent in order by pump().
  std::deque<Segment> out_;
  std::atomic<bool> pumping_{false};
  std::optional<Next> after_;  // the handler has returned; how to go on once out_ is sent
  std::string copyBuffer_;     // a piece of a copied file on its way

  // The minimum rate: bytes moved either way while the exchange waits on the client.
  net::steady_timer rateTimer_;
  bool rateArmed_ = false;   // a window runs
  bool rateWaiting_ = false;  // rateTimer_ waits, for this window's end or an earlier one's
  std::chrono::steady_clock::time_point windowEnd_{};
  // Atomic, as the server reads them from other threads when it looks for room.
  std::atomic<bool> readingBody_{false};
  std::atomic<std::uint64_t> moved_{0};
  std::atomic<std::uint64_t> windowStart_{0};
  std::atomic<std::chrono::steady_clock::time_point> lastMoved_{};

  std::mutex opMu_;
  std::condition_variable opDone_;
  bool opFinished_ = false;
  error_code opError_;
  std::size_t opBytes_ = 0;
  // Bytes queued and not yet sent; a worker's handler waits on replyRoom_ for them to go.
  std::condition_variable replyRoom_;
  std::size_t queuedBytes_ = 0;
  bool lost_ = false;
};

// The exchange's way to its connection, from the thread its handler runs on.
class ConnectionTransport final : public ExchangeTransport {
 public:
  ConnectionTransport(HttpConnection& connection, bool onLoop)
      : connection_(connection), onLoop_(onLoop) {}

  bool send(std::string bytes) override {
    return connection_.queue({std::move(bytes), nullptr}, onLoop_);
  }
  bool sendFile(std::shared_ptr<FileBody> file) override {
    return connection_.queue({{}, std::move(file)}, onLoop_);
  }
  Result<std::size_t> readBody(std::span<char> out) override {
    return connection_.readBody(out, onLoop_);
  }
  bool bodyDone() const override { return connection_.parser().bodyDone(); }
  std::optional<std::uint64_t> bodyLeft() const override {
    return connection_.parser().lengthLeft();
  }
  bool stopping() const override { return connection_.stopping(); }

 private:
  HttpConnection& connection_;
  const bool onLoop_;
};

// The event thread should find a file body's bytes in the file cache: only a worker may wait
// for them.
void prefetch(const Segment& segment) {
  if (segment.file && segment.file->route == FileRoute::system) {
    platform::prefetch(segment.file->file, std::min(segment.file->length, prefetchLength));
  }
}

void HttpConnection::start() {
  if (closed_) return;  // closed by the server before its loop came to start it
  // Replies go out whole or in large pieces, a file body after its header: waiting to gather
  // more would only hold the body back until the client acknowledges the header (Nagle's
  // algorithm against delayed acknowledgements, 40 ms a reply).
  error_code ignored;
  socket_.set_option(tcp::no_delay(true), ignored);
  // Reads and writes made at once (see readHeader, pump) take what the socket has or takes
  // and never wait.
  socket_.non_blocking(true, ignored);
  host_.waiting(*this);
  // A new connection's first header must arrive within the limit counted from now.
  arm(options_.headerTimeout);
  awaitRequest(true);
}

// Waits for the first byte of the next request without holding a buffer for it.
void HttpConnection::awaitRequest(bool first) {
  if (buffer_.size() > 0) return readHeader(first, false);  // pipelined
  if (watchAwaits_) return;
  socket_.async_wait(tcp::socket::wait_read, [this, self = self(), first](const error_code& ec) {
    if (closed_) return;
    if (ec) return close();
    readHeader(first, true);
  });
}

void HttpConnection::readHeader(bool first, bool now) {
  // A kept-alive connection's header limit starts with the request's first byte.
  if (!first) arm(options_.headerTimeout);
  host_.readingHeader(*this);
  parser_.emplace();
  if (now) {
    // What has arrived is read at once (the socket does not block): an operation that completes
    // at once still costs a trip through an I/O completion port, several calls under Wine. Only
    // the first read after a wait, so that pipelined requests never nest.
    error_code ec;
    http::read_header(socket_, buffer_, *parser_, ec);
    if (ec != net::error::would_block && ec != net::error::try_again) return onHeader(ec);
  }
  http::async_read_header(socket_, buffer_, *parser_,
                          [this, self = self()](const error_code& ec, std::size_t) {
                            if (!closed_) onHeader(ec);
                          });
}

void HttpConnection::onHeader(const error_code& ec) {
  if (parser_->refusal != 0) return refuse(parser_->refusal);
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) return refuse(431);
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) return close();
  if (isParseError(ec)) return refuse(400);
  if (ec) return close();
  disarm();
  auto request = makeRequest(*parser_);
  if (!request) return refuse(400);
  const std::string& prefix = options_.reservedPrefix;
  control = !prefix.empty() && request->path.starts_with(prefix);
  // Admitted into the room kept for the reserved prefix: nothing else may use it.
  if (reserved && !control) return refuse(503);
  host_.busy(*this);
  ++requests_;
  handling_ = true;
  watchingPeer_ = false;
  moved_ = windowStart_ = 0;
  // Read before the handler starts: from then on the parser is the handler's.
  const bool bodyless = parser_->bodyDone();
  // The loop handler gets a request whose body has come whole, so reading it never waits.
  const auto left = parser_->lengthLeft();
  const bool bodyHere = bodyless || (left && *left <= buffer_.size());
  if (host_.loopHandler() && bodyHere && answerOnLoop(*request)) {
    // The reply may have gone out whole at once: the exchange is then over, and the parser
    // already gone or the next request's.
    if (!closed_ && handling_ && parser_->bodyDone()) watchPeer();
    return;
  }
  const bool started = host_.runHandler(
      [self = self(), request = std::move(*request)]() mutable { self->runHandler(request); });
  if (!started) {
    handling_ = false;
    return refuse(503);
  }
  if (bodyless) watchPeer();
}

// Raises stop_ when the client ends its side of the connection (or resets it) while its request
// is answered. Bytes that arrive instead belong to a next request: they end the watch and wait.
void HttpConnection::watchPeer() {
  if (closed_ || !handling_ || watchingPeer_) return;
  watchingPeer_ = true;
  watchPending_ = true;
  socket_.async_wait(tcp::socket::wait_read,
                     [this, self = self(), request = requests_,
                      watch = ++watches_](const error_code& ec) {
                       const bool current = watch == watches_;
                       if (current) watchPending_ = false;
                       if (closed_) return;
                       if (current && std::exchange(watchAwaits_, false)) {
                         // As in awaitRequest.
                         if (ec) return close();
                         return readHeader(false, true);
                       }
                       if (!handling_ || request != requests_) return;
                       error_code ignored;
                       if (ec || socket_.available(ignored) == 0) {
                         peerEnded_ = true;
                         stop_.request_stop();
                       }
                     });
}

RequestFraming HttpConnection::framing(bool onLoop) const {
  // On the event thread the body has already come whole: the client did not wait.
  return {.version = parser_->version,
          .keepAlive = parser_->keep_alive(),
          .declaredLength = parser_->declaredLength(),
          .bodyArrived = onLoop};
}

bool HttpConnection::answerOnLoop(Request& request) {
  ConnectionTransport transport(*this, true);
  Exchange exchange(transport, request, framing(true));
  request.body = &exchange;
  request.stop = stop_.get_token();
  bool answered = true;
  try {
    answered = host_.loopHandler()(request, exchange);
  } catch (...) {
    // A failing handler ends its request, not the server; what it left unsent goes out below.
  }
  if (!answered) return false;
  endReply(exchange, true);
  return true;
}

// On a worker thread: runs the handler, then leaves the rest of its reply to the event thread.
void HttpConnection::runHandler(Request& request) {
  ConnectionTransport transport(*this, false);
  Exchange exchange(transport, request, framing(false));
  request.body = &exchange;
  request.stop = stop_.get_token();
  try {
    host_.handler()(request, exchange);
  } catch (...) {
    // A failing handler ends its request, not the server; what it left unsent goes out below.
  }
  endReply(exchange, false);
}

void HttpConnection::endReply(Exchange& exchange, bool onLoop) {
  const Next next = exchange.finish();
  std::vector<Segment> tail = exchange.takeTail();
  if (onLoop) {
    for (Segment& segment : tail) queue(std::move(segment), true);
    return replySent(next);
  }
  for (const Segment& segment : tail) prefetch(segment);
  {
    std::lock_guard lock(opMu_);
    for (const Segment& segment : tail) queuedBytes_ += segment.bytes.size();
  }
  net::post(socket_.get_executor(), [self = self(), tail = std::move(tail), next]() mutable {
    for (Segment& segment : tail) self->push(std::move(segment));
    self->replySent(next);
  });
}

// The handler has returned: once the queue has gone out, the connection goes on as it decided.
void HttpConnection::replySent(Next next) {
  if (closed_) return;
  after_ = next;
  if (!pumping_) pump();
}

void HttpConnection::push(Segment segment) {
  if (closed_) return;
  if (segment.file) host_.holdFiles(1);
  out_.push_back(std::move(segment));
  if (!pumping_) pump();
}

// Sends the queue's front, then the next, until it is empty.
void HttpConnection::pump() {
  for (;;) {
    if (closed_) return;
    if (out_.empty()) {
      pumping_ = false;
      if (!after_) return;
      const Next next = *std::exchange(after_, std::nullopt);
      stopRate();
      handling_ = false;
      copyBuffer_ = std::string();
      // A watch still waiting goes on as the wait for the next request when the connection
      // goes straight on to one; else it must not stay behind to race what comes next, and
      // nothing else is in progress on the socket now.
      watchAwaits_ = watchPending_ && next == Next::keepAlive && !peerEnded_ &&
                     !host_.stopping() && parser_->bodyDone() && buffer_.size() == 0;
      if (watchPending_ && !watchAwaits_) {
        error_code ignored;
        socket_.cancel(ignored);
      }
      return afterExchange(next);
    }
    // A wait on the client begins: it has held nothing up so far.
    if (!pumping_ && !readingBody_) lastMoved_ = std::chrono::steady_clock::now();
    pumping_ = true;
    watchRate();
    if (out_.front().file) return pumpFile();
    // What the socket takes at once goes at once, as in readHeader; the rest when it can. A
    // header followed by a file the system sends waits for the file's first bytes.
    const std::string& bytes = out_.front().bytes;
    const bool fileNext = out_.size() > 1 && out_[1].file && out_[1].file->route == FileRoute::system;
    error_code ec;
    const std::size_t sent =
        socket_.send(net::buffer(bytes), fileNext ? platform::moreToSend : 0, ec);
    if (ec && ec != net::error::would_block && ec != net::error::try_again) return close();
    progressed(sent);
    if (ec || sent < bytes.size()) {
      net::async_write(socket_, net::buffer(bytes) + sent, countProgress(),
                       [this, self = self()](const error_code& ec, std::size_t) {
                         if (closed_) return;
                         if (ec) return close();
                         popFront();
                         pump();
                       });
      return;
    }
    popFront();
  }
}

void HttpConnection::pumpFile() {
  const std::shared_ptr<FileBody> body = out_.front().file;
  if (body->route == FileRoute::pieces) return copyStep();
  platform::asyncSendFile(
      socket_, body->file, body->length,
      [this](std::uint64_t n) {
        if (!closed_) progressed(n);
      },
      [this, self = self(), body](const error_code& ec, std::uint64_t) {
        if (closed_) return;
        // A file that ends early leaves the reply short of its length: only closing tells.
        if (ec) return close();
        popFront();
        pump();
      });
}

// Reads the next piece of a copied file and sends it; the file stays open meanwhile.
void HttpConnection::copyStep() {
  const std::shared_ptr<FileBody> body = out_.front().file;
  if (body->length == 0) {
    popFront();
    return pump();
  }
  copyBuffer_.resize(copyPiece);
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(copyPiece, body->length));
  auto n = body->file.read(std::span(copyBuffer_.data(), want));
  if (!n || *n == 0) return close();
  body->length -= *n;
  net::async_write(socket_, net::buffer(copyBuffer_.data(), *n), countProgress(),
                   [this, self = self(), body](const error_code& ec, std::size_t) {
                     if (closed_) return;
                     if (ec) return close();
                     copyStep();
                   });
}

void HttpConnection::popFront() {
  Segment& front = out_.front();
  if (front.file) host_.holdFiles(-1);
  const std::size_t sent = front.bytes.size();
  out_.pop_front();
  if (sent == 0) return;
  {
    std::lock_guard lock(opMu_);
    queuedBytes_ -= sent;
  }
  replyRoom_.notify_all();
}

bool HttpConnection::queue(Segment segment, bool onLoop) {
  const std::size_t size = segment.bytes.size();
  {
    std::lock_guard lock(opMu_);
    if (lost_) return false;
    queuedBytes_ += size;
  }
  if (onLoop) {
    push(std::move(segment));
    return !closed_;
  }
  prefetch(segment);
  net::post(socket_.get_executor(), [self = self(), segment = std::move(segment)]() mutable {
    self->push(std::move(segment));
  });
  std::unique_lock lock(opMu_);
  replyRoom_.wait(lock, [this] { return lost_ || queuedBytes_ <= streamThreshold; });
  return !lost_;
}

void HttpConnection::progressed(std::uint64_t n) {
  if (n == 0) return;
  moved_.fetch_add(n, std::memory_order_relaxed);
  lastMoved_ = std::chrono::steady_clock::now();
}

void HttpConnection::watchRate() {
  if (rateArmed_) return;
  rateArmed_ = true;
  windowStart_ = moved_.load();
  windowEnd_ = std::chrono::steady_clock::now() + options_.transferWindow;
  // A wait still running from an earlier window ends sooner, and goes on to this one's end.
  if (!rateWaiting_) waitRate();
}

void HttpConnection::waitRate() {
  rateWaiting_ = true;
  rateTimer_.expires_at(windowEnd_);
  rateTimer_.async_wait([this, self = self()](const error_code& ec) {
    rateWaiting_ = false;
    if (ec || closed_ || !rateArmed_) return;
    if (std::chrono::steady_clock::now() < windowEnd_) return waitRate();
    rateArmed_ = false;
    checkRate();
  });
}

// At the end of a window: a client that held up the exchange and moved less than the minimum is
// let go. The next window begins with the next wait on the client.
void HttpConnection::checkRate() {
  const std::uint64_t minimum =
      options_.minTransferRate * static_cast<std::uint64_t>(options_.transferWindow.count()) / 1000;
  if (waitingOnClient() && moved_ - windowStart_ < minimum) return abort();
  if (waitingOnClient()) watchRate();
}

// The window's wait is left to run out: stopping and starting a timer for every reply costs a
// trip through the I/O completion port each under Windows.
void HttpConnection::stopRate() { rateArmed_ = false; }

void HttpConnection::afterExchange(Next next) {
  if (closed_) return;
  if (peerEnded_) return close();  // the client sends nothing more
  if (next == Next::closeLingering) return linger();
  // A shutdown that began while the handler ran has already closed the waiting connections.
  if (next == Next::close || host_.stopping()) return close();
  if (!parser_->bodyDone()) return drain();
  keepAlive();
}

void HttpConnection::keepAlive() {
  parser_.reset();
  // An idle connection holds no buffer.
  if (buffer_.size() == 0) buffer_.shrink_to_fit();
  host_.waiting(*this);
  arm(options_.idleTimeout);
  awaitRequest(false);
}

// Reads away what is left of a body the handler did not read, counting every byte, framing
// included, within the header time limit.
void HttpConnection::drain() {
  host_.waiting(*this);
  arm(options_.headerTimeout);
  discarded_ = 0;
  parser_->discard = true;
  drainStep();
}

void HttpConnection::drainStep() {
  auto stepDone = [this, self = self()](const error_code& ec, std::size_t n) {
    if (closed_) return;
    if (ec) return close();
    discarded_ += n;
    if (parser_->bodyDone()) return keepAlive();
    if (discarded_ > maxBodyDrain) return linger();
    drainStep();
  };
  const auto left = parser_->lengthLeft();
  if (!left) return http::async_read_some(socket_, buffer_, *parser_, stepDone);
  if (buffer_.size() > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), *left));
    buffer_.consume(n);
    parser_->tookBody(n);
    return stepDone({}, n);
  }
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(scratch_.size(), *left));
  socket_.async_read_some(net::buffer(scratch_.data(), want),
                          [this, stepDone](const error_code& ec, std::size_t n) {
                            parser_->tookBody(n);
                            stepDone(ec, n);
                          });
}

// Answers a request that cannot be served, then closes.
void HttpConnection::refuse(int status) {
  host_.waiting(*this);
  arm(options_.headerTimeout);
  auto reply = std::make_shared<std::string>(refusalReply(status));
  net::async_write(socket_, net::buffer(*reply),
                   [this, self = self(), reply](const error_code& ec, std::size_t) {
                     if (closed_) return;
                     if (ec) return close();
                     linger();
                   });
}

void HttpConnection::linger() {
  host_.waiting(*this);
  error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  buffer_.clear();
  buffer_.shrink_to_fit();
  discarded_ = 0;
  arm(lingerTime);
  lingerStep();
}

void HttpConnection::lingerStep() {
  socket_.async_read_some(net::buffer(scratch_.data(), scratch_.size()),
                          [this, self = self()](const error_code& ec, std::size_t n) {
                            if (closed_) return;
                            discarded_ += n;
                            if (ec || discarded_ >= maxLingerBytes) return close();
                            lingerStep();
                          });
}

void HttpConnection::close() {
  if (closed_) return;
  const auto keep = self();  // the host's books may hold the last reference
  closed_ = true;
  disarm();
  stopRate();
  timer_.cancel();
  rateTimer_.cancel();
  error_code ignored;
  // Cancelling first ends a read or write in progress on every platform: Wine leaves an
  // overlapped send to a peer that reads nothing pending when the socket is merely closed.
  socket_.cancel(ignored);
  socket_.close(ignored);
  buffer_.clear();
  buffer_.shrink_to_fit();
  for (const Segment& segment : out_) {
    if (segment.file) host_.holdFiles(-1);
  }
  out_.clear();
  copyBuffer_ = std::string();
  {
    std::lock_guard lock(opMu_);
    lost_ = true;
  }
  replyRoom_.notify_all();
  stop_.request_stop();
  host_.closed(*this);
}

// The timer is restarted only for a limit that passes before its wait ends; a later one is
// waited for when that wait ends. A connection that goes from request to request in less than
// its limits so restarts no timer.
void HttpConnection::arm(milliseconds limit) {
  deadline_ = std::chrono::steady_clock::now() + limit;
  if (timerAt_ > deadline_) waitDeadline();
}

void HttpConnection::disarm() { deadline_ = noDeadline; }

void HttpConnection::waitDeadline() {
  timerAt_ = deadline_;
  // Ends a later wait that is running, whose handler then sees operation_aborted.
  timer_.expires_at(deadline_);
  timer_.async_wait([this, self = self()](const error_code& ec) {
    if (ec || closed_) return;
    timerAt_ = noDeadline;
    if (deadline_ == noDeadline) return;
    if (std::chrono::steady_clock::now() >= deadline_) return close();
    waitDeadline();
  });
}

template <class Start>
std::pair<error_code, std::size_t> HttpConnection::await(Start&& start) {
  {
    std::lock_guard lock(opMu_);
    opFinished_ = false;
  }
  net::post(socket_.get_executor(), [this, self = self(), &start] {
    if (closed_) return finishOp(net::error::operation_aborted, 0);
    start();
  });
  std::unique_lock lock(opMu_);
  opDone_.wait(lock, [this] { return opFinished_; });
  return {opError_, opBytes_};
}

void HttpConnection::finishOp(const error_code& ec, std::size_t n) {
  std::lock_guard lock(opMu_);
  opError_ = ec;
  opBytes_ = n;
  opFinished_ = true;
  opDone_.notify_one();
}

Result<std::size_t> HttpConnection::readBody(std::span<char> out, bool onLoop) {
  if (onLoop) {
    // The whole body is in the buffer already.
    const std::size_t n = net::buffer_copy(
        net::buffer(out.data(), static_cast<std::size_t>(std::min<std::uint64_t>(
                                    out.size(), parser_->lengthLeft().value_or(0)))),
        buffer_.data());
    buffer_.consume(n);
    parser_->tookBody(n);
    return n;
  }
  auto [ec, n] = await([&] {
    // Each socket read of a chunked body fills only the buffer's free room, which after a
    // header can be a few bytes: such a body is read with the whole buffer free, given back
    // when the connection waits.
    if (!parser_->lengthLeft()) buffer_.reserve(bufferLimit);
    parser_->sink = out;
    parser_->delivered = 0;
    parser_->discard = false;
    if (!pumping_ && !readingBody_) lastMoved_ = std::chrono::steady_clock::now();
    readingBody_ = true;
    watchRate();
    readBodyStep();
  });
  if (ec == net::error::operation_aborted) return fail("the connection was closed");
  if (ec) return fail(ec.message());
  return n;
}

// Reads on until the reader's buffer is full or the body has ended, so that one trip from the
// handler's thread brings as much as it asked for.
void HttpConnection::readBodyStep() {
  auto stepDone = [this, self = self()](error_code ec) {
    if (ec == http::error::need_buffer) ec = {};  // the buffer is full
    const bool full = parser_->delivered == parser_->sink.size();
    if (!ec && !closed_ && !full && !parser_->bodyDone()) return readBodyStep();
    readingBody_ = false;
    if (parser_->bodyDone()) watchPeer();
    finishOp(ec, parser_->delivered);
  };
  const auto left = parser_->lengthLeft();
  if (!left) {
    return http::async_read_some(socket_, buffer_, *parser_,
                                 [this, stepDone](const error_code& ec, std::size_t n) mutable {
                                   if (!closed_) progressed(n);
                                   stepDone(ec);
                                 });
  }
  // A body with a Content-Length: what the header's read brought along first, then straight
  // from the socket, never past the body's end.
  const std::span<char> room = parser_->sink.subspan(parser_->delivered);
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(room.size(), *left));
  if (buffer_.size() > 0) {
    const std::size_t n = net::buffer_copy(net::buffer(room.data(), want), buffer_.data());
    buffer_.consume(n);
    parser_->tookBody(n);
    parser_->delivered += n;
    return stepDone({});
  }
  socket_.async_read_some(net::buffer(room.data(), want),
                          [this, stepDone](const error_code& ec, std::size_t n) mutable {
                            parser_->tookBody(n);
                            parser_->delivered += n;
                            if (!closed_) progressed(n);
                            stepDone(ec);
                          });
}

}  // namespace

std::shared_ptr<Connection> Connection::create(ConnectionHost& host, tcp::socket socket,
                                               std::span<char> scratch) {
  return std::make_shared<HttpConnection>(host, std::move(socket), scratch);
}

}  // namespace qb::service
