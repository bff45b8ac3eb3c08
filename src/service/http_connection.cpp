#include "service/http_connection.h"

// With http_request_parser.cpp, the only place that includes Boost.Beast: it is heavy to
// compile, and nothing else needs it.
#include <array>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/http/status.hpp>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/send_file.h"
#include "service/http_request_parser.h"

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
// Bytes, framing included, read away after a reply to save the connection for the next request
// when the handler left the body unread; past it the connection is closed instead.
constexpr std::size_t maxBodyDrain = 256 * 1024;
// A reply is sent as it is written once this much of it is waiting.
constexpr std::size_t streamThreshold = 64 * 1024;
// A file body goes out in slices this long: each is brought into the file cache on the
// handler's thread before the event thread sends it.
constexpr std::uint64_t fileSlice = 4 * 1024 * 1024;
// A file body shorter than this is copied into the reply instead.
constexpr std::uint64_t smallFile = 16 * 1024;
// A file body up to this long that ends the reply is sent once the handler has returned, from
// the event thread, without a trip there and back for it; a longer one is sent in slices that
// are each brought into the file cache first.
constexpr std::uint64_t deferredFile = 1024 * 1024;

// A file that ends a reply, sent after the rest of it.
struct FileTail {
  platform::FileReader file;
  std::uint64_t length = 0;
};
// How long, and how many bytes, a closing connection goes on reading what the client still
// sends, so that closing on unread data does not reset the connection under its last reply.
constexpr milliseconds lingerTime{500};
constexpr std::size_t maxLingerBytes = 1024 * 1024;
// The most one write hands to the socket at a time; the write time limit restarts after each.
constexpr std::size_t writeStep = 64 * 1024;
constexpr std::string_view continueLine = "HTTP/1.1 100 Continue\r\n\r\n";

// How a connection goes on after a request. `keepAlive` may still have to read away the rest of
// a body; `closeLingering` when the client may still be sending.
enum class Next { keepAlive, close, closeLingering };

bool isParseError(const error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category();
}

bool isToken(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos)
      return false;
  }
  return true;
}

// A header value cannot carry a line break into the reply.
std::string singleLine(std::string_view value) {
  std::string out(value);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

bool hasToken(std::string_view list, std::string_view token) {
  return http::token_list(list).exists(token);
}

std::optional<std::uint64_t> parseContentLength(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool bodyAllowed(int status) { return status != 204 && status != 304; }

std::string statusLine(int status) {
  const auto known = http::int_to_status(static_cast<unsigned>(status));
  const std::string reason = known == http::status::unknown
                                 ? "status code " + std::to_string(status)
                                 : std::string(http::obsolete_reason(known));
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
}

// The connection over a socket of the server's event thread. Everything that touches the socket,
// the timer, the buffer and the parser runs on that thread; a handler on its worker thread asks
// for reads and writes through await(), which posts them there and waits.
class HttpConnection final : public Connection {
 public:
  HttpConnection(ConnectionHost& host, tcp::socket socket)
      : host_(host),
        options_(host.options()),
        socket_(std::move(socket)),
        timer_(socket_.get_executor()) {}

  void start() override;
  void close() override;

  // Called on the handler's thread.
  Result<std::size_t> readBody(std::span<char> out);
  Status send(const std::vector<net::const_buffer>& buffers);
  // Sends `prefix`, then `length` bytes of the file, then `suffix`, in one trip to the event
  // thread.
  Status sendFile(std::string_view prefix, platform::FileReader& file, std::uint64_t length,
                  std::string_view suffix);
  RequestParser& parser() { return *parser_; }
  bool stopping() const { return host_.stopping(); }

 private:
  std::shared_ptr<HttpConnection> self() {
    return std::static_pointer_cast<HttpConnection>(shared_from_this());
  }

  void awaitRequest(bool first);
  void readHeader(bool first);
  void watchPeer();
  void readBodyStep();
  void onHeader(const error_code& ec);
  void serve(Request& request);
  void finishReply(std::string tail, std::shared_ptr<FileTail> file, Next next);
  // A write's completion condition that restarts the write time limit at every step the client
  // takes.
  auto progressLimit() {
    return [this](const error_code& ec, std::size_t) -> std::size_t {
      if (ec) return 0;
      arm(options_.writeTimeout);
      return writeStep;
    };
  }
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

  // Runs `start` on the event thread and waits until it has called finishOp.
  template <class Start>
  std::pair<error_code, std::size_t> await(Start&& start);
  void finishOp(const error_code& ec, std::size_t n);

  ConnectionHost& host_;
  const HttpServerOptions& options_;
  tcp::socket socket_;
  net::steady_timer timer_;
  unsigned deadline_ = 0;  // tells a timer that fired late from the current one
  // Kept across requests: it may already hold the start of a pipelined request.
  beast::flat_buffer buffer_{bufferLimit};
  std::optional<RequestParser> parser_;
  std::stop_source stop_;
  bool closed_ = false;
  // While a handler runs with the whole request read, the socket is watched for the client's
  // going away, which raises stop_ so that work on its behalf ends early.
  bool handling_ = false;
  bool watchingPeer_ = false;
  bool peerEnded_ = false;
  unsigned requests_ = 0;      // tells a watch that ended late from the current one
  std::size_t discarded_ = 0;  // by drain() or linger()

  std::mutex opMu_;
  std::condition_variable opDone_;
  bool opFinished_ = false;
  error_code opError_;
  std::size_t opBytes_ = 0;
};

// One request and its reply, on the handler's thread: the handler reads the body and writes the
// reply through it.
class Exchange final : public BodyReader, public ResponseWriter {
 public:
  Exchange(HttpConnection& connection, const Request& request)
      : connection_(connection),
        parser_(connection.parser()),
        head_(request.method == "HEAD"),
        http10_(parser_.version < 11),
        expectContinue_(!http10_ && beast::iequals(request.headers.get("Expect"), "100-continue")),
        keepAlive_(parser_.keep_alive()) {}

  Result<std::size_t> read(std::span<char> out) override {
    if (bodyError_) return fail(*bodyError_);
    if (out.empty() || parser_.bodyDone()) return 0;
    if (bodyClosed_) return fail("request body read after the reply was sent");
    if (expectContinue_ && !continueSent_) {
      continueSent_ = true;
      if (auto sent = connection_.send({net::buffer(continueLine)}); !sent) {
        return failBody(sent.error().message);
      }
    }
    auto n = connection_.readBody(out);
    if (!n) return failBody(n.error().message);
    return n;
  }

  std::optional<std::uint64_t> length() const override { return parser_.declaredLength(); }

  Headers& headers() override { return headers_; }

  void writeHeader(int status) override {
    // A status outside the final range would leave the client waiting for another reply.
    if (status_ == 0) status_ = status >= 200 && status <= 999 ? status : 500;
  }

  bool write(std::string_view data) override {
    writeHeader(200);
    if (failed_ || !bodyAllowed(status_)) return false;
    if (!sendFileTail()) return false;
    const auto declared = declaredLength();
    if (declared && written_ + data.size() > *declared) return false;
    written_ += data.size();
    if (head_) return true;  // counted for Content-Length, never sent
    if (committed_) return sendBody(data);
    pending_.append(data);
    if (pending_.size() > streamThreshold) return commit(false);
    return true;
  }

  bool writeFile(platform::FileReader& file, std::uint64_t length) override {
    writeHeader(200);
    if (failed_ || !bodyAllowed(status_)) return false;
    const auto declared = declaredLength();
    if (declared && written_ + length > *declared) return false;
    if (head_) {
      written_ += length;  // counted for Content-Length, never read
      return true;
    }
    if (!sendFileTail()) return false;
    // A small file costs less copied into the reply, which then goes out in one write.
    if (length < smallFile) return ResponseWriter::writeFile(file, length);
    if (!committed_ && length <= deferredFile) {
      if (auto copy = file.duplicate()) {
        fileTail_ = std::make_shared<FileTail>(FileTail{std::move(*copy), length});
        written_ += length;
        return true;
      }
    }
    written_ += length;
    return sendFileNow(file, length);
  }

  // Settles the reply once the handler has returned; tells how the connection goes on once
  // tail() has been sent.
  Next finish() {
    writeHeader(200);
    if (!failed_ && !committed_) commit(true);
    if (!failed_ && chunked_) tail_ += "0\r\n\r\n";
    if (failed_) return Next::close;
    // A reply shorter than its Content-Length can only be ended by closing.
    if (!head_ && declared_ && written_ < *declared_) return Next::close;
    if (!keepAlive_) return parser_.bodyDone() || bodyError_ ? Next::close : Next::closeLingering;
    return Next::keepAlive;
  }

  Result<std::size_t> failBody(std::string_view reason) {
    bodyError_ = "request body: " + std::string(reason);
    keepAlive_ = false;
    return fail(*bodyError_);
  }

  // The body is read no more once the reply goes out; whether the connection can be kept for
  // the next request depends on what is left of it.
  void settleBody() {
    if (bodyError_ || parser_.bodyDone()) return;
    bodyClosed_ = true;
    // The client waits for "100 Continue" before it sends the body; it never came.
    if (expectContinue_ && !continueSent_) keepAlive_ = false;
    const auto left = parser_.lengthLeft();
    if (left && *left > maxBodyDrain) keepAlive_ = false;
  }

  std::optional<std::uint64_t> declaredLength() const {
    if (committed_) return declared_;
    if (!headers_.has("Content-Length")) return std::nullopt;
    return parseContentLength(headers_.get("Content-Length"));
  }

  // What is left to send after finish(): the connection sends it without holding up the
  // handler's thread, the bytes and then the file.
  std::string takeTail() { return std::move(tail_); }
  std::shared_ptr<FileTail> takeFileTail() { return failed_ ? nullptr : std::move(fileTail_); }

 private:
  // Sends the status line, the header and the body written so far. `final` when the handler
  // has returned, so the length of the body is known; the reply is then left in tail_.
  bool commit(bool final) {
    if (final) {
      tail_ = header(true) + std::exchange(pending_, {});
      return true;
    }
    return sendRaw({net::buffer(streamHead())});
  }

  // Settles the header of a reply whose body goes out as it is written: the bytes to send
  // first, the header and the body written so far, framed.
  std::string streamHead() {
    std::string head = header(false);
    std::string body = std::exchange(pending_, {});
    if (chunked_ && !body.empty()) return head + chunkSize(body.size()) + body + "\r\n";
    return head + body;
  }

  // The status line and the header; settles the framing and whether the connection stays.
  std::string header(bool final) {
    settleBody();
    declared_ = declaredLength();
    committed_ = true;
    if (connection_.stopping() || hasToken(headers_.get("Connection"), "close")) {
      keepAlive_ = false;
    }
    std::string head = statusLine(status_);
    for (const auto& [name, value] : headers_) {
      // Framing and connection fields are the server's to set.
      if (!isToken(name) || beast::iequals(name, "Content-Length") ||
          beast::iequals(name, "Transfer-Encoding") || beast::iequals(name, "Connection")) {
        continue;
      }
      head += name + ": " + singleLine(value) + "\r\n";
    }
    if (declared_) {
      head += "Content-Length: " + std::to_string(*declared_) + "\r\n";
    } else if (final) {
      if (bodyAllowed(status_) && !(head_ && written_ == 0)) {
        head += "Content-Length: " + std::to_string(written_) + "\r\n";
      }
    } else if (http10_) {
      keepAlive_ = false;  // the body ends where the connection does
    } else {
      chunked_ = true;
      head += "Transfer-Encoding: chunked\r\n";
    }
    if (!keepAlive_) {
      head += "Connection: close\r\n";
    } else if (http10_) {
      head += "Connection: keep-alive\r\n";
    }
    head += "\r\n";
    return head;
  }

  // Sends a file kept back to end the reply, now that more of the reply follows it.
  bool sendFileTail() {
    if (!fileTail_) return true;
    const std::shared_ptr<FileTail> tail = std::move(fileTail_);
    return sendFileNow(tail->file, tail->length);
  }

  // Sends `length` bytes of the file as the next part of the body, committing the header first
  // when it has not gone out yet; the bytes are already counted in written_.
  bool sendFileNow(platform::FileReader& file, std::uint64_t length) {
    std::string prefix = committed_ ? std::string() : streamHead();
    if (chunked_) prefix += chunkSize(length);
    while (length > 0 && !failed_) {
      const std::uint64_t slice = std::min(length, fileSlice);
      platform::prefetch(file, slice);
      length -= slice;
      const std::string_view suffix = chunked_ && length == 0 ? "\r\n" : "";
      if (!connection_.sendFile(prefix, file, slice, suffix)) failed_ = true;
      prefix.clear();
    }
    return !failed_;
  }

  static std::string chunkSize(std::size_t n) {
    char digits[20];
    const auto end = std::to_chars(digits, digits + sizeof digits, n, 16).ptr;
    return std::string(digits, end) + "\r\n";
  }

  bool sendBody(std::string_view data) {
    if (data.empty()) return !failed_;
    if (!chunked_) return sendRaw({net::buffer(data)});
    const std::string size = chunkSize(data.size());
    return sendRaw({net::buffer(size), net::buffer(data), net::buffer(std::string_view("\r\n"))});
  }

  bool sendRaw(const std::vector<net::const_buffer>& buffers) {
    if (!connection_.send(buffers)) failed_ = true;
    return !failed_;
  }

  HttpConnection& connection_;
  RequestParser& parser_;
  const bool head_;
  const bool http10_;
  const bool expectContinue_;
  bool keepAlive_;

  bool continueSent_ = false;
  bool bodyClosed_ = false;               // the reply went out; unread body is gone
  std::optional<std::string> bodyError_;  // reading the body failed

  Headers headers_;
  int status_ = 0;
  std::string pending_;        // body bytes not yet sent
  std::uint64_t written_ = 0;  // body bytes the handler wrote
  bool committed_ = false;     // the header has been sent
  bool chunked_ = false;       // the body goes out in chunks
  std::optional<std::uint64_t> declared_;
  bool failed_ = false;                 // sending failed; the connection is lost
  std::string tail_;                    // the end of the reply, sent after the handler has returned
  std::shared_ptr<FileTail> fileTail_;  // a file that ends the reply, sent after tail_
};

void HttpConnection::start() {
  // Replies go out whole or in large pieces, a file body after its header: waiting to gather
  // more would only hold the body back until the client acknowledges the header (Nagle's
  // algorithm against delayed acknowledgements, 40 ms a reply).
  error_code ignored;
  socket_.set_option(tcp::no_delay(true), ignored);
  host_.waiting(*this);
  // A new connection's first header must arrive within the limit counted from now.
  arm(options_.headerTimeout);
  awaitRequest(true);
}

// Waits for the first byte of the next request without holding a buffer for it.
void HttpConnection::awaitRequest(bool first) {
  if (buffer_.size() > 0) return readHeader(first);  // pipelined
  socket_.async_wait(tcp::socket::wait_read, [this, self = self(), first](const error_code& ec) {
    if (closed_) return;
    if (ec) return close();
    readHeader(first);
  });
}

void HttpConnection::readHeader(bool first) {
  // A kept-alive connection's header limit starts with the request's first byte.
  if (!first) arm(options_.headerTimeout);
  host_.readingHeader(*this);
  parser_.emplace();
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
  host_.busy(*this);
  ++requests_;
  handling_ = true;
  watchingPeer_ = false;
  // Read before the handler starts: from then on the parser is the handler's.
  const bool bodyless = parser_->bodyDone();
  const bool started = host_.runHandler(
      [self = self(), request = std::move(*request)]() mutable { self->serve(request); });
  if (!started) {
    handling_ = false;
    return refuse(503);
  }
  if (bodyless) watchPeer();
}

// Raises stop_ when the client ends its side of the connection (or resets it) while the handler
// runs. Bytes that arrive instead belong to a next request: they end the watch and wait.
void HttpConnection::watchPeer() {
  if (closed_ || !handling_ || watchingPeer_) return;
  watchingPeer_ = true;
  socket_.async_wait(tcp::socket::wait_read,
                     [this, self = self(), request = requests_](const error_code& ec) {
                       if (closed_ || !handling_ || request != requests_) return;
                       error_code ignored;
                       if (ec || socket_.available(ignored) == 0) {
                         peerEnded_ = true;
                         stop_.request_stop();
                       }
                     });
}

// On the handler's thread.
void HttpConnection::serve(Request& request) {
  Exchange exchange(*this, request);
  request.body = &exchange;
  request.stop = stop_.get_token();
  try {
    host_.handler()(request, exchange);
  } catch (...) {
    // A failing handler ends its request, not the server; what it left unsent goes out below.
  }
  const Next next = exchange.finish();
  net::post(socket_.get_executor(), [self = self(), next, tail = exchange.takeTail(),
                                     file = exchange.takeFileTail()]() mutable {
    self->finishReply(std::move(tail), std::move(file), next);
  });
}

// Sends the end of a reply, then goes on as the exchange decided.
void HttpConnection::finishReply(std::string tail, std::shared_ptr<FileTail> file, Next next) {
  if (closed_) return;
  handling_ = false;
  if (watchingPeer_) {
    // The watch must not stay behind to race the wait for the next request.
    error_code ignored;
    socket_.cancel(ignored);
  }
  if (tail.empty() && !file) return afterExchange(next);
  auto bytes = std::make_shared<std::string>(std::move(tail));
  net::async_write(socket_, net::buffer(*bytes), progressLimit(),
                   [this, self = self(), bytes, file, next](const error_code& ec, std::size_t) {
                     if (closed_) return;
                     if (ec) return close();
                     if (!file) {
                       disarm();
                       return afterExchange(next);
                     }
                     arm(options_.writeTimeout);
                     platform::asyncSendFile(
                         socket_, file->file, file->length,
                         [this] {
                           if (!closed_) arm(options_.writeTimeout);
                         },
                         [this, self, file, next](const error_code& ec, std::uint64_t) {
                           if (closed_) return;
                           disarm();
                           if (ec) return close();
                           afterExchange(next);
                         });
                   });
}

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
  const std::span<char> scratch = host_.discardBuffer();
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(scratch.size(), *left));
  socket_.async_read_some(net::buffer(scratch.data(), want),
                          [this, stepDone](const error_code& ec, std::size_t n) {
                            parser_->tookBody(n);
                            stepDone(ec, n);
                          });
}

// Answers a request that cannot be served, then closes.
void HttpConnection::refuse(int status) {
  host_.waiting(*this);
  arm(options_.headerTimeout);
  const std::string_view reason = http::obsolete_reason(http::int_to_status(status));
  const std::string body = std::to_string(status) + " " + std::string(reason);
  auto reply = std::make_shared<std::string>(
      statusLine(status) +
      "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body);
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
  const std::span<char> scratch = host_.discardBuffer();
  socket_.async_read_some(net::buffer(scratch.data(), scratch.size()),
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
  error_code ignored;
  // Cancelling first ends a read or write in progress on every platform: Wine leaves an
  // overlapped send to a peer that reads nothing pending when the socket is merely closed.
  socket_.cancel(ignored);
  socket_.close(ignored);
  buffer_.clear();
  buffer_.shrink_to_fit();
  stop_.request_stop();
  host_.closed(*this);
}

void HttpConnection::arm(milliseconds limit) {
  const unsigned deadline = ++deadline_;
  timer_.expires_after(limit);
  timer_.async_wait([this, self = self(), deadline](const error_code& ec) {
    if (!ec && deadline == deadline_) close();
  });
}

void HttpConnection::disarm() {
  ++deadline_;
  timer_.cancel();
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

Result<std::size_t> HttpConnection::readBody(std::span<char> out) {
  auto [ec, n] = await([&] {
    // Each socket read of a chunked body fills only the buffer's free room, which after a
    // header can be a few bytes: such a body is read with the whole buffer free, given back
    // when the connection waits.
    if (!parser_->lengthLeft()) buffer_.reserve(bufferLimit);
    parser_->sink = out;
    parser_->delivered = 0;
    parser_->discard = false;
    readBodyStep();
  });
  if (ec == net::error::operation_aborted) return fail("the connection was closed");
  if (ec) return fail(ec.message());
  return n;
}

// Reads on until the reader's buffer is full or the body has ended, so that one trip from the
// handler's thread brings as much as it asked for.
void HttpConnection::readBodyStep() {
  arm(options_.bodyTimeout);
  auto stepDone = [this, self = self()](error_code ec) {
    if (ec == http::error::need_buffer) ec = {};  // the buffer is full
    const bool full = parser_->delivered == parser_->sink.size();
    if (!ec && !closed_ && !full && !parser_->bodyDone()) return readBodyStep();
    if (!closed_) disarm();
    if (parser_->bodyDone()) watchPeer();
    finishOp(ec, parser_->delivered);
  };
  const auto left = parser_->lengthLeft();
  if (!left) {
    return http::async_read_some(
        socket_, buffer_, *parser_,
        [stepDone](const error_code& ec, std::size_t) mutable { stepDone(ec); });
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
                            stepDone(ec);
                          });
}

Status HttpConnection::send(const std::vector<net::const_buffer>& buffers) {
  auto [ec, n] = await([&] {
    net::async_write(socket_, buffers, progressLimit(),
                     [this, self = self()](const error_code& ec, std::size_t n) {
                       if (!closed_) disarm();
                       finishOp(ec, n);
                     });
  });
  if (ec) return fail("reply: " + ec.message());
  return {};
}

Status HttpConnection::sendFile(std::string_view prefix, platform::FileReader& file,
                                std::uint64_t length, std::string_view suffix) {
  auto [ec, n] = await([&] {
    arm(options_.writeTimeout);
    auto finish = [this](const error_code& ec) {
      if (!closed_) disarm();
      finishOp(ec, 0);
    };
    auto sendSuffix = [this, self = self(), suffix, finish] {
      if (suffix.empty()) return finish({});
      net::async_write(socket_, net::buffer(suffix), progressLimit(),
                       [finish](const error_code& ec, std::size_t) { finish(ec); });
    };
    auto sendBody = [this, self = self(), &file, length, finish, sendSuffix] {
      platform::asyncSendFile(
          socket_, file, length,
          [this] {
            if (!closed_) arm(options_.writeTimeout);
          },
          [finish, sendSuffix](const error_code& ec, std::uint64_t) {
            if (ec) return finish(ec);
            sendSuffix();
          });
    };
    if (prefix.empty()) return sendBody();
    net::async_write(socket_, net::buffer(prefix), progressLimit(),
                     [finish, sendBody](const error_code& ec, std::size_t) {
                       if (ec) return finish(ec);
                       sendBody();
                     });
  });
  if (ec) return fail("reply: " + ec.message());
  return {};
}

}  // namespace

std::shared_ptr<Connection> Connection::create(ConnectionHost& host, tcp::socket socket) {
  return std::make_shared<HttpConnection>(host, std::move(socket));
}

}  // namespace qb::service
