#pragma once

// The service's view of one HTTP exchange, free of any HTTP library: handlers see a Request and
// answer through a ResponseWriter. Only the HTTP server's own files know the library underneath.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/header_fields.h"
#include "platform/error.h"
#include "platform/fs.h"

namespace qb::service {

// Header fields in the order they were added; names compare without regard to ASCII case.
using Headers = base::HeaderFields;

// The request body as a stream. Reading the first byte of a request sent with
// "Expect: 100-continue" first tells the client to go on.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Reads up to out.size() bytes; 0 means the body has ended (or out was empty). A body cut
  // short by the client gives an error, and so does reading after the reply has been sent.
  virtual Result<std::size_t> read(std::span<char> out) = 0;
  // The body's whole length when the request declared it (Content-Length), else nothing.
  virtual std::optional<std::uint64_t> length() const { return std::nullopt; }
};

// Reads the body up to `limit` bytes; what lies beyond the limit stays unread.
Result<std::string> readBody(BodyReader& body, std::size_t limit);

// The text of the error readWholeBody gives for a body over its limit.
inline constexpr std::string_view bodyTooLarge = "http: request body too large";

// Reads the whole body when it holds at most `limit` bytes. A longer one fails with bodyTooLarge
// at once when its declared length says so, else after one byte past the limit has been read;
// the caller then closes the connection, as the rest of the body is not worth reading.
Result<std::string> readWholeBody(BodyReader& body, std::size_t limit);

struct Request {
  std::string method;    // as sent, case kept
  std::string target;    // the request target as sent
  std::string path;      // percent-decoded, without the query
  std::string rawQuery;  // after "?", as sent
  std::string host;      // the Host header, or the authority of an absolute target
  Headers headers;
  BodyReader* body = nullptr;  // never null while a handler runs
  // Raised when the server closes the connection under the handler (shutdown, a time limit), or
  // when the client ends or resets its side of the connection once the whole request has been
  // read, so that long work on its behalf can stop early. The reply is still sent.
  std::stop_token stop;
};

// The reply. Headers may be changed until the status is written; writeHeader is implied with
// 200 by the first write. Only the first status counts.
//
// The server keeps the body and sends it with its Content-Length when the handler returns. Once
// more than 64 KiB are waiting, the header and the body go out as they are written, so a large
// reply is never held in memory: with the Content-Length the handler set, else in chunks (to an
// HTTP/1.0 client, up to the connection's close). To a HEAD request the header (with the
// Content-Length the body would have) is sent without the body.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual Headers& headers() = 0;
  // A status outside 200-999 is sent as 500.
  virtual void writeHeader(int status) = 0;
  // Appends body bytes. False, with nothing written, once the connection has failed, when the
  // bytes would pass the Content-Length the handler set, or for a status without a body (204,
  // 304).
  virtual bool write(std::string_view data) = 0;
  // Appends the next `length` bytes of `file`, from its current position, as write() would,
  // without holding them in memory. The server sends them from the file to the socket without
  // copying them through the program where the system allows (sendfile, TransmitFile). False,
  // as for write(), and also when the file ends or fails to read before `length` bytes.
  virtual bool writeFile(platform::FileReader& file, std::uint64_t length);
  // As writeFile, but the bytes are read from the file through the program while it stays open,
  // never handed to the system to send later (which would send what the file holds then): for a
  // file whose open handle guards its content until the reply has it.
  virtual bool copyFile(platform::FileReader& file, std::uint64_t length);
};

using Handler = std::function<void(Request&, ResponseWriter&)>;
// A handler that answers on the event loop that read the request, so it must never block for
// long, and may run on several loops at once: true when it answered; false, with nothing
// written, hands the request to the Handler on a worker thread. Its request's body, when it has
// one, has already arrived whole.
using LoopHandler = std::function<bool(Request&, ResponseWriter&)>;

}  // namespace qb::service
