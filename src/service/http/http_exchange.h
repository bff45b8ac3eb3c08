#pragma once

// One request and its reply as the handler sees them: the body it reads, and the framing of what
// it writes (status line, header, Content-Length or chunks, HEAD, keep-alive or close). Internal
// to the HTTP server. The bytes go out, and the body comes in, through an ExchangeTransport: the
// connection's over a socket, or a test's in memory.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/fs.h"
#include "service/http/file_route.h"
#include "service/http/http.h"

namespace qb::service {

// A reply is sent as it is written once this much of it is waiting; a handler on a worker that
// writes more waits until the client has taken enough of it.
inline constexpr std::size_t streamThreshold = 64 * 1024;
// Bytes, framing included, read away after a reply to save the connection for the next request
// when the handler left the body unread; past it the connection is closed instead.
inline constexpr std::size_t maxBodyDrain = 256 * 1024;

// A file body to send from the file's position: `length` bytes, by `route` (pieces or system).
struct FileBody {
  platform::FileReader file;
  std::uint64_t length = 0;
  FileRoute route = FileRoute::system;
};

// A piece of a reply waiting to go out: bytes, or a file's.
struct Segment {
  std::string bytes;
  std::shared_ptr<FileBody> file;
};

// How a connection goes on after a request. `keepAlive` may still have to read away the rest of
// a body; `closeLingering` when the client may still be sending.
enum class Next { keepAlive, close, closeLingering };

// What the framing of one exchange needs of its connection.
class ExchangeTransport {
 public:
  // Queue bytes, or a file body, to go out after what was queued before. False once the
  // connection has been lost.
  virtual bool send(std::string bytes) = 0;
  virtual bool sendFile(std::shared_ptr<FileBody> file) = 0;
  // Reads the next bytes of the request body, its framing taken off; 0 once it has ended.
  virtual Result<std::size_t> readBody(std::span<char> out) = 0;
  // True once the whole request body has been read.
  virtual bool bodyDone() const = 0;
  // Bytes of a body with a Content-Length still to read; nothing for a chunked body.
  virtual std::optional<std::uint64_t> bodyLeft() const = 0;
  // True once the server shuts down: the reply then closes its connection.
  virtual bool stopping() const = 0;

 protected:
  ~ExchangeTransport() = default;
};

// What the request's header says about the exchange's framing.
struct RequestFraming {
  int version = 11;  // 10 for HTTP/1.0
  bool keepAlive = true;
  std::optional<std::uint64_t> declaredLength = std::nullopt;  // the body's Content-Length
  // The whole body came with the header: a client that asked to be told to go on no longer waits.
  bool bodyArrived = false;
};

// One request and its reply, on the handler's thread: the handler reads the body and writes the
// reply through it; the connection sends takeTail() once the handler has returned.
class Exchange final : public BodyReader, public ResponseWriter {
 public:
  Exchange(ExchangeTransport& transport, const Request& request, const RequestFraming& framing);

  // BodyReader.
  Result<std::size_t> read(std::span<char> out) override;
  std::optional<std::uint64_t> length() const override { return requestLength_; }

  // ResponseWriter.
  Headers& headers() override { return headers_; }
  void writeHeader(int status) override;
  bool write(std::string_view data) override;
  bool writeFile(platform::FileReader& file, std::uint64_t length) override {
    return queueFile(file, length, false);
  }
  bool copyFile(platform::FileReader& file, std::uint64_t length) override {
    return queueFile(file, length, true);
  }

  // Settles the reply once the handler has returned; tells how the connection goes on once
  // takeTail() has been sent.
  Next finish();
  // What is left to send after finish(), in order: the bytes, a file, the last chunk.
  std::vector<Segment> takeTail();

 private:
  Result<std::size_t> failBody(std::string_view reason);
  void settleBody();
  std::optional<std::uint64_t> declaredLength() const;
  bool queueFile(platform::FileReader& file, std::uint64_t length, bool copy);
  std::string streamHead();
  std::string header(bool final);
  bool sendFileTail();
  bool sendBody(std::string_view data);
  bool sendRaw(std::string bytes);

  ExchangeTransport& transport_;
  const bool head_;
  const bool http10_;
  const bool expectContinue_;
  const std::optional<std::uint64_t> requestLength_;
  bool keepAlive_;

  bool continueSent_;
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
  std::shared_ptr<FileBody> fileTail_;  // a file that ends the reply, sent after tail_
  std::string closing_;                 // the last chunk, after the file
};

// A whole reply, closing the connection, to a request that cannot be served: "400 Bad Request"
// as plain text.
std::string refusalReply(int status);

}  // namespace qb::service
