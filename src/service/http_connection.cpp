#include "service/http_connection.h"

// The only place that includes Boost.Beast: it is heavy to compile, and nothing else needs it.
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/url/parse.hpp>
#include <charconv>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace qb::service {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;
using RequestParser = http::request_parser<http::buffer_body>;

constexpr std::uint32_t headerLimit = 1024 * 1024;
// Unread request body the server reads away after a reply to keep the connection; past it, the
// connection is closed instead.
constexpr std::size_t maxBodyDrain = 256 * 1024;
// A reply with a declared Content-Length that grows past this is sent as it is written.
constexpr std::size_t streamThreshold = 64 * 1024;
// How long a closing connection keeps reading what the client still sends.
constexpr auto lingerTime = std::chrono::milliseconds(500);
constexpr std::size_t maxLingerBytes = 1024 * 1024;
constexpr std::string_view continueLine = "HTTP/1.1 100 Continue\r\n\r\n";

// How a connection goes on after a request. `closeLingering` when the client may still be
// sending (an unread body, a rejected header): closing then with unread data would reset the
// connection and could destroy the reply in flight.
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

// Fills path, rawQuery and, for an absolute target, host. False when the target cannot be
// parsed or decoded.
bool parseTarget(Request& request) {
  const std::string_view target = request.target;
  if (target == "*") {
    request.path = "*";
    return true;
  }
  const bool originForm = target.starts_with('/');
  const auto parsed =
      originForm ? boost::urls::parse_origin_form(target) : boost::urls::parse_absolute_uri(target);
  if (!parsed) return false;
  if (!originForm) {
    if (!parsed->has_authority()) return false;
    request.host = std::string(parsed->encoded_host_and_port());
  }
  try {
    request.path = parsed->path();
  } catch (const std::exception&) {
    return false;
  }
  if (parsed->has_query()) request.rawQuery = std::string(parsed->encoded_query());
  return true;
}

// The Request for a parsed header, or nothing when its target or Host is unusable.
std::optional<Request> makeRequest(const http::request_header<>& header) {
  Request request;
  request.method = std::string(header.method_string());
  request.target = std::string(header.target());
  if (header.count(http::field::host) > 1) return std::nullopt;
  request.host = std::string(header[http::field::host]);
  for (const auto& field : header) request.headers.add(field.name_string(), field.value());
  if (!parseTarget(request)) return std::nullopt;
  return request;
}

// The Connection over a Beast stream. It is served on its own thread with its own io_context:
// every operation is started and run to completion there, so the header time limit can use the
// stream's timer.
class BeastConnection final : public Connection {
 public:
  BeastConnection(ConnectionHost& server, const Handler& handler,
                  std::chrono::milliseconds headerTimeout)
      : server_(server), handler_(handler), headerTimeout_(headerTimeout) {}

  tcp::socket& socket() override { return stream_.socket(); }
  net::io_context& context() override { return context_; }

  void run() override;
  void closeIfIdle() override;

  // Runs one asynchronous operation to completion on this thread.
  template <class Initiate>
  std::pair<error_code, std::size_t> await(Initiate&& initiate) {
    error_code result;
    std::size_t transferred = 0;
    initiate([&](const error_code& ec, std::size_t n) {
      result = ec;
      transferred = n;
    });
    context_.restart();
    context_.run();
    return {result, transferred};
  }

  beast::tcp_stream& stream() { return stream_; }
  beast::flat_buffer& buffer() { return buffer_; }
  ConnectionHost& server() { return server_; }

 private:
  bool awaitRequest(bool first);
  Next serveRequest();
  Next replyMalformed(int status, std::string_view reason);
  void lingerAndClose();

  ConnectionHost& server_;
  const Handler& handler_;
  const std::chrono::milliseconds headerTimeout_;
  net::io_context context_{1};
  beast::tcp_stream stream_{context_};
  // Kept across requests: it may already hold the start of a pipelined request.
  beast::flat_buffer buffer_;
};

// One request and its reply: the handler reads the body and writes the reply through it.
class Exchange final : public BodyReader, public ResponseWriter {
 public:
  Exchange(BeastConnection& connection, RequestParser& parser)
      : connection_(connection),
        parser_(parser),
        head_(parser.get().method() == http::verb::head),
        expectContinue_(parser.get().version() >= 11 &&
                        beast::iequals(parser.get()[http::field::expect], "100-continue")),
        keepAlive_(parser.get().keep_alive()) {}

  Result<std::size_t> read(std::span<char> out) override {
    if (bodyError_) return fail(*bodyError_);
    if (out.empty() || parser_.is_done()) return 0;
    if (bodyClosed_) return fail("request body read after the reply was sent");
    if (expectContinue_ && !continueSent_) {
      continueSent_ = true;
      auto [ec, n] = connection_.await([&](auto handler) {
        net::async_write(connection_.stream(), net::buffer(continueLine), handler);
      });
      if (ec) return failBody(ec);
    }
    return readSome(out);
  }

  Headers& headers() override { return headers_; }

  void writeHeader(int status) override {
    // A status outside the final range would leave the client waiting for another reply.
    if (status_ == 0) status_ = status >= 200 && status <= 999 ? status : 500;
  }

  bool write(std::string_view data) override {
    writeHeader(200);
    if (failed_ || !bodyAllowed(status_)) return false;
    const auto declared = declaredLength();
    if (declared && written_ + data.size() > *declared) return false;
    written_ += data.size();
    if (head_) return true;  // counted for Content-Length, never sent
    if (committed_) return send(data);
    pending_.append(data);
    if (declared && pending_.size() > streamThreshold) return commit(false);
    return true;
  }

  // Sends what the handler left unsent; tells how the connection goes on.
  Next finish() {
    writeHeader(200);
    if (!failed_ && !committed_) commit(true);
    if (failed_) return Next::close;
    const auto declared = declaredLength();
    // A reply shorter than its Content-Length can only be ended by closing.
    if (!head_ && declared && written_ < *declared) return Next::close;
    if (!bodyError_ && !parser_.is_done()) return Next::closeLingering;
    return keepAlive_ ? Next::keepAlive : Next::close;
  }

 private:
  Result<std::size_t> failBody(const error_code& ec) {
    bodyError_ = "request body: " + ec.message();
    keepAlive_ = false;
    return fail(*bodyError_);
  }

  Result<std::size_t> readSome(std::span<char> out) {
    auto& body = parser_.get().body();
    for (;;) {
      body.data = out.data();
      body.size = out.size();
      auto [ec, n] = connection_.await([&](auto handler) {
        http::async_read_some(connection_.stream(), connection_.buffer(), parser_, handler);
      });
      if (ec == http::error::need_buffer) ec = {};
      if (ec) return failBody(ec);
      const std::size_t got = out.size() - body.size;
      // A read may consume only chunk framing; go on until data or the end arrives.
      if (got > 0 || parser_.is_done()) return got;
    }
  }

  // Deals with a body the handler did not read to its end before the reply goes out.
  void settleBody() {
    if (bodyError_ || parser_.is_done()) return;
    bodyClosed_ = true;
    // The client waits for "100 Continue" before it sends the body; it never came.
    if (expectContinue_ && !continueSent_) {
      keepAlive_ = false;
      return;
    }
    std::array<char, 16 * 1024> scratch;
    std::size_t drained = 0;
    while (!parser_.is_done() && drained < maxBodyDrain) {
      auto n = readSome(scratch);
      if (!n) return;
      drained += *n;
    }
    if (!parser_.is_done()) keepAlive_ = false;
  }

  std::optional<std::uint64_t> declaredLength() const {
    if (committed_) return declared_;
    if (!headers_.has("Content-Length")) return std::nullopt;
    return parseContentLength(headers_.get("Content-Length"));
  }

  // Sends the status line, the header and the bytes written so far. `final` when the handler
  // has returned, so the length of the body is known.
  bool commit(bool final) {
    settleBody();
    declared_ = declaredLength();
    committed_ = true;
    if (connection_.server().isStopping() || hasToken(headers_.get("Connection"), "close"))
      keepAlive_ = false;

    http::response<http::string_body> reply;
    reply.version(11);
    reply.result(static_cast<unsigned>(status_));
    if (http::int_to_status(static_cast<unsigned>(status_)) == http::status::unknown) {
      reply.reason("status code " + std::to_string(status_));
    }
    for (const auto& [name, value] : headers_) {
      // Framing and connection fields are the server's to set.
      if (!isToken(name) || beast::iequals(name, "Content-Length") ||
          beast::iequals(name, "Transfer-Encoding") || beast::iequals(name, "Connection")) {
        continue;
      }
      reply.insert(name, singleLine(value));
    }
    if (declared_) {
      reply.content_length(*declared_);
    } else if (final && bodyAllowed(status_) && !(head_ && written_ == 0)) {
      reply.content_length(written_);
    }
    if (!keepAlive_) {
      reply.set(http::field::connection, "close");
    } else if (parser_.get().version() < 11) {
      reply.set(http::field::connection, "keep-alive");
    }
    reply.body() = std::move(pending_);
    pending_.clear();
    auto [ec, n] = connection_.await(
        [&](auto handler) { http::async_write(connection_.stream(), reply, handler); });
    if (ec) failed_ = true;
    return !failed_;
  }

  bool send(std::string_view data) {
    auto [ec, n] = connection_.await(
        [&](auto handler) { net::async_write(connection_.stream(), net::buffer(data), handler); });
    if (ec) failed_ = true;
    return !failed_;
  }

  BeastConnection& connection_;
  RequestParser& parser_;
  const bool head_;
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
  std::optional<std::uint64_t> declared_;
  bool failed_ = false;  // sending failed; the connection is lost
};

}  // namespace

std::shared_ptr<Connection> Connection::create(ConnectionHost& server, const Handler& handler,
                                               std::chrono::milliseconds headerTimeout) {
  return std::make_shared<BeastConnection>(server, handler, headerTimeout);
}

void BeastConnection::run() {
  Next next = Next::close;
  try {
    error_code ignored;
    // Replies go out in one or few writes; waiting to merge them only adds delay.
    stream_.socket().set_option(tcp::no_delay(true), ignored);
    for (bool first = true;; first = false) {
      if (!awaitRequest(first)) {
        next = Next::close;
        break;
      }
      next = serveRequest();
      if (next != Next::keepAlive) break;
      if (!server_.enterIdle(*this)) break;
    }
    if (next == Next::closeLingering) lingerAndClose();
  } catch (...) {
    // Nothing may leave the thread; the connection just ends.
  }
  stream_.close();
}

void BeastConnection::closeIfIdle() {
  if (server_.isIdle(*this)) stream_.close();
}

// Waits for the first byte of the next request. A new connection must deliver its header
// within the limit counted from now; a kept-alive one waits without limit, and its limit starts
// with that first byte.
bool BeastConnection::awaitRequest(bool first) {
  const auto limit = headerTimeout_;
  if (first) {
    stream_.expires_after(limit);
  } else {
    stream_.expires_never();
  }
  if (buffer_.size() == 0) {
    auto [ec, n] =
        await([&](auto handler) { stream_.async_read_some(buffer_.prepare(4096), handler); });
    if (ec) return false;
    buffer_.commit(n);
  }
  server_.leaveIdle(*this);
  if (!first) stream_.expires_after(limit);
  return true;
}

Next BeastConnection::serveRequest() {
  RequestParser parser;
  parser.header_limit(headerLimit);
  // Handlers read bodies through BodyReader with caps of their own.
  parser.body_limit(boost::none);
  auto [ec, n] =
      await([&](auto handler) { http::async_read_header(stream_, buffer_, parser, handler); });
  if (ec == http::error::header_limit)
    return replyMalformed(431, "Request Header Fields Too Large");
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) return Next::close;
  if (isParseError(ec)) return replyMalformed(400, "Bad Request");
  if (ec) return Next::close;
  stream_.expires_never();

  auto request = makeRequest(parser.get());
  if (!request) return replyMalformed(400, "Bad Request");
  Exchange exchange(*this, parser);
  request->body = &exchange;
  handler_(*request, exchange);
  return exchange.finish();
}

Next BeastConnection::replyMalformed(int status, std::string_view reason) {
  http::response<http::string_body> reply(static_cast<http::status>(status), 11);
  reply.set(http::field::content_type, "text/plain; charset=utf-8");
  reply.set(http::field::connection, "close");
  reply.body() = std::to_string(status) + " " + std::string(reason);
  reply.prepare_payload();
  stream_.expires_never();
  auto [ec, n] = await([&](auto handler) { http::async_write(stream_, reply, handler); });
  return ec ? Next::close : Next::closeLingering;
}

void BeastConnection::lingerAndClose() {
  error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream_.expires_after(lingerTime);
  std::array<char, 16 * 1024> scratch;
  std::size_t discarded = 0;
  while (discarded < maxLingerBytes) {
    auto [ec, n] =
        await([&](auto handler) { stream_.async_read_some(net::buffer(scratch), handler); });
    if (ec) break;
    discarded += n;
  }
  stream_.close();
}

}  // namespace qb::service
