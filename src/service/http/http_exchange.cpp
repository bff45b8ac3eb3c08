#include "service/http/http_exchange.h"

#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/http/status.hpp>
#include <charconv>
#include <utility>

#include "base/ascii.h"
#include "base/http_syntax.h"

namespace qb::service {
namespace {

namespace http = boost::beast::http;

constexpr std::string_view continueLine = "HTTP/1.1 100 Continue\r\n\r\n";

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

bool bodyAllowed(int status) { return status != 204 && status != 304; }

std::string reasonPhrase(int status) {
  const auto known = http::int_to_status(static_cast<unsigned>(status));
  return known == http::status::unknown ? "status code " + std::to_string(status)
                                        : std::string(http::obsolete_reason(known));
}

std::string statusLine(int status) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
}

std::string chunkSize(std::size_t n) {
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, n, 16).ptr;
  return std::string(digits, end) + "\r\n";
}

}  // namespace

Exchange::Exchange(ExchangeTransport& transport, const Request& request,
                   const RequestFraming& framing)
    : transport_(transport),
      head_(request.method == "HEAD"),
      http10_(framing.version < 11),
      expectContinue_(!http10_ &&
                      base::equalsIgnoringAsciiCase(request.headers.get("Expect"), "100-continue")),
      requestLength_(framing.declaredLength),
      keepAlive_(framing.keepAlive),
      continueSent_(framing.bodyArrived) {}

Result<std::size_t> Exchange::read(std::span<char> out) {
  if (bodyError_) return fail(*bodyError_);
  if (out.empty() || transport_.bodyDone()) return 0;
  if (bodyClosed_) return fail("request body read after the reply was sent");
  if (expectContinue_ && !continueSent_) {
    continueSent_ = true;
    if (!transport_.send(std::string(continueLine))) return failBody("the connection was closed");
  }
  auto n = transport_.readBody(out);
  if (!n) return failBody(n.error().message);
  return n;
}

void Exchange::writeHeader(int status) {
  // A status outside the final range would leave the client waiting for another reply.
  if (status_ == 0) status_ = status >= 200 && status <= 999 ? status : 500;
}

bool Exchange::write(std::string_view data) {
  writeHeader(200);
  if (failed_ || !bodyAllowed(status_)) return false;
  if (!sendFileTail()) return false;
  const auto declared = declaredLength();
  if (declared && written_ + data.size() > *declared) return false;
  written_ += data.size();
  if (head_) return true;  // counted for Content-Length, never sent
  if (committed_) return sendBody(data);
  pending_.append(data);
  if (pending_.size() > streamThreshold) return sendRaw(streamHead());
  return true;
}

Next Exchange::finish() {
  writeHeader(200);
  // A file written after the header went out needs the framing of what went before it.
  if (!failed_ && committed_ && fileTail_) sendFileTail();
  if (!failed_ && !committed_) tail_ = header(true) + std::exchange(pending_, {});
  if (!failed_ && chunked_) closing_ = "0\r\n\r\n";
  if (failed_) return Next::close;
  // A reply shorter than its Content-Length can only be ended by closing.
  if (!head_ && declared_ && written_ < *declared_) return Next::close;
  if (!keepAlive_) {
    return transport_.bodyDone() || bodyError_ ? Next::close : Next::closeLingering;
  }
  return Next::keepAlive;
}

std::vector<Segment> Exchange::takeTail() {
  std::vector<Segment> tail;
  if (failed_) return tail;
  if (!tail_.empty()) tail.push_back({std::move(tail_), nullptr});
  if (fileTail_) tail.push_back({{}, std::move(fileTail_)});
  if (!closing_.empty()) tail.push_back({std::move(closing_), nullptr});
  return tail;
}

Result<std::size_t> Exchange::failBody(std::string_view reason) {
  bodyError_ = "request body: " + std::string(reason);
  keepAlive_ = false;
  return fail(*bodyError_);
}

// The body is read no more once the reply goes out; whether the connection can be kept for the
// next request depends on what is left of it.
void Exchange::settleBody() {
  if (bodyError_ || transport_.bodyDone()) return;
  bodyClosed_ = true;
  // The client waits for "100 Continue" before it sends the body; it never came.
  if (expectContinue_ && !continueSent_) keepAlive_ = false;
  const auto left = transport_.bodyLeft();
  if (left && *left > maxBodyDrain) keepAlive_ = false;
}

std::optional<std::uint64_t> Exchange::declaredLength() const {
  if (committed_) return declared_;
  if (!headers_.has("Content-Length")) return std::nullopt;
  return base::parseContentLength(headers_.get("Content-Length"));
}

// A file body goes to the connection to be sent from the event loop, so the handler never
// waits for the client to take it. One that ends the reply is kept back until the handler
// returns, so the reply can say its length.
bool Exchange::queueFile(platform::FileReader& file, std::uint64_t length, bool copy) {
  writeHeader(200);
  if (failed_ || !bodyAllowed(status_)) return false;
  const auto declared = declaredLength();
  if (declared && written_ + length > *declared) return false;
  if (head_) {
    written_ += length;  // counted for Content-Length, never read
    return true;
  }
  if (!sendFileTail()) return false;
  const FileRoute route = fileRoute(length, copy);
  if (route == FileRoute::intoReply) return ResponseWriter::copyFile(file, length);
  // Without a descriptor to spare the reply fails rather than hold this thread while the client
  // takes it.
  auto own = file.duplicate();
  if (!own) {
    failed_ = true;
    return false;
  }
  fileTail_ = std::make_shared<FileBody>(FileBody{std::move(*own), length, route});
  written_ += length;
  return true;
}

// Settles the header of a reply whose body goes out as it is written: the bytes to send first,
// the header and the body written so far, framed.
std::string Exchange::streamHead() {
  std::string head = header(false);
  std::string body = std::exchange(pending_, {});
  if (chunked_ && !body.empty()) return head + chunkSize(body.size()) + body + "\r\n";
  return head + body;
}

// The status line and the header; settles the framing and whether the connection stays.
std::string Exchange::header(bool final) {
  settleBody();
  declared_ = declaredLength();
  committed_ = true;
  if (transport_.stopping() || hasToken(headers_.get("Connection"), "close")) keepAlive_ = false;
  std::string head = statusLine(status_);
  for (const auto& [name, value] : headers_) {
    // Framing and connection fields are the server's to set.
    if (!base::isToken(name) || base::equalsIgnoringAsciiCase(name, "Content-Length") ||
        base::equalsIgnoringAsciiCase(name, "Transfer-Encoding") ||
        base::equalsIgnoringAsciiCase(name, "Connection")) {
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

// Queues a file kept back to end the reply, now that more of the reply follows it: the header
// goes first when it has not gone out yet.
bool Exchange::sendFileTail() {
  if (!fileTail_) return true;
  std::shared_ptr<FileBody> tail = std::move(fileTail_);
  std::string prefix = committed_ ? std::string() : streamHead();
  if (chunked_) prefix += chunkSize(tail->length);
  if (!prefix.empty() && !sendRaw(std::move(prefix))) return false;
  if (!transport_.sendFile(std::move(tail))) failed_ = true;
  if (chunked_ && !failed_) sendRaw("\r\n");
  return !failed_;
}

bool Exchange::sendBody(std::string_view data) {
  if (data.empty()) return !failed_;
  if (!chunked_) return sendRaw(std::string(data));
  return sendRaw(chunkSize(data.size()) + std::string(data) + "\r\n");
}

bool Exchange::sendRaw(std::string bytes) {
  if (!failed_ && !transport_.send(std::move(bytes))) failed_ = true;
  return !failed_;
}

std::string refusalReply(int status) {
  const std::string body = std::to_string(status) + " " + reasonPhrase(status);
  return statusLine(status) +
         "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace qb::service
