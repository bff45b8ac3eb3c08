/*
 * Drives an Exchange against a connection held in memory and compares every byte it would put on
 * the wire with the reply expected. exchange() builds the Request with its framing, lets the
 * handler write through the Exchange as its ResponseWriter, calls finish() for what the connection
 * does next, and then sends the tail, in the order a connection does. MemoryTransport reads each
 * file body out as it is handed over and records its route, so tests can tell the framing and the
 * way a file went.
 */
#include "service/http/http_exchange.h"

#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace qb::service {
namespace {

// A connection in memory: the request body comes from a string, and what the exchange sends is
// kept in order, file bodies read out as the system would send them.
class MemoryTransport final : public ExchangeTransport {
 public:
  // The whole request body is there from the start, so readBody never has to wait for more.
  explicit MemoryTransport(std::string body = {}) : body_(std::move(body)) {}

  // Once `lost` is set, every send and sendFile fails and records nothing, as on a connection that
  // went away.
  bool send(std::string bytes) override {
    if (lost) return false;
    wire += bytes;
    return true;
  }
  // The file is read out at once and its route recorded, in place among the other bytes sent.
  bool sendFile(std::shared_ptr<FileBody> file) override {
    if (lost) return false;
    take(*file);
    return true;
  }
  // Copies at most out.size() bytes from where the last read stopped; once all is read it returns
  // 0. With body "abc" and a 10-byte span: 3, then 0.
  Result<std::size_t> readBody(std::span<char> out) override {
    const std::size_t n = std::min(out.size(), body_.size() - read_);
    body_.copy(out.data(), n, read_);
    read_ += n;
    return n;
  }
  // An empty body is done before anything is read.
  bool bodyDone() const override { return read_ == body_.size(); }
  // The length left is always known here, as if the request had declared it.
  std::optional<std::uint64_t> bodyLeft() const override { return body_.size() - read_; }
  // Lets the test report a service shutting down to the exchange.
  bool stopping() const override { return stopping_; }

  // What the connection does once the handler has returned: sends the tail.
  void sendTail(std::vector<Segment> tail) {
    // A segment with a file is read out as sendFile would read it; any other adds its bytes to the
    // wire.
    for (Segment& segment : tail) {
      if (segment.file) {
        take(*segment.file);
      } else {
        wire += segment.bytes;
      }
    }
  }

  std::string wire;               // every byte sent, in order
  std::vector<FileRoute> routes;  // of the file bodies handed over
  // Set after the Exchange is built, so that its very first send fails.
  bool lost = false;
  // Public, so exchange() can set it before the Exchange is built.
  bool stopping_ = false;

 private:
  // Reads up to file.length bytes from the reader's position; a failed read adds nothing, and a
  // short read adds only the bytes it got.
  void take(FileBody& file) {
    routes.push_back(file.route);
    std::string bytes(file.length, '\0');
    auto n = file.file.read(bytes);
    bytes.resize(n.value_or(0));
    wire += bytes;
  }

  // The whole request body; read_ is the offset of the first byte not yet handed out.
  std::string body_;
  std::size_t read_ = 0;
};

using Handler = std::function<void(Request&, ResponseWriter&)>;

// What one exchange left behind: the wire bytes, the connection's next step and the routes of its
// file bodies.
struct Outcome {
  std::string wire;
  Next next;
  std::vector<FileRoute> routes;
};

// The request side of one exchange; the defaults give a GET without a body, an Expect field or
// framing of its own.
struct Exchanged {
  std::string method = "GET";
  RequestFraming framing{};
  std::string body{};
  std::string expect{};  // the request's Expect field
};

// `stopping` reports a shutdown in progress to the exchange.
Outcome exchange(const Exchanged& in, const Handler& handler, bool stopping = false) {
  MemoryTransport transport(in.body);
  transport.stopping_ = stopping;
  Request request;
  request.method = in.method;
  // An empty `expect` means no Expect field at all, not an empty one.
  if (!in.expect.empty()) request.headers.add("Expect", in.expect);
  RequestFraming framing = in.framing;
  // A body sets the declared length to its size, so cases need not repeat it; without a body the
  // framing's own length stays.
  if (!in.body.empty()) framing.declaredLength = in.body.size();
  Exchange exchange(transport, request, framing);
  // The handler reads the body through the Exchange, which decides from the reading whether 100
  // Continue goes out first.
  request.body = &exchange;
  handler(request, exchange);
  // finish() gives the connection's next step; only then is the tail taken and sent.
  const Next next = exchange.finish();
  transport.sendTail(exchange.takeTail());
  return {transport.wire, next, transport.routes};
}

// One byte past streamThreshold, so a write of it without a declared length is not held whole: it
// goes out in chunks, or to HTTP/1.0 until the close.
const std::string big(streamThreshold + 1, 'b');

// A chunk-size in lowercase hex without leading zeros, as to_chars writes it: 5 gives "5", 255
// "ff". Twenty places hold any 64-bit value, which needs at most sixteen.
std::string hex(std::size_t n) {
  char digits[20];
  return std::string(digits, std::to_chars(digits, digits + sizeof digits, n, 16).ptr);
}

TEST(Exchange, FramesTheReplyAsTheRequestAndTheHandlerSay) {
  struct Case {
    std::string_view name;
    Exchanged request;
    Handler handler;
    std::string wire;
    Next next;
  };
  // Makes a handler that writes `text` once and nothing else.
  const auto write = [](std::string text) {
    return [text](Request&, ResponseWriter& w) { w.write(text); };
  };
  // An unread body of up to maxBodyDrain bytes is read away and the connection kept; one byte more
  // ends it with closeLingering. A 100 Continue goes out only when the handler reads the body, and
  // not when the body came with the header.
  const auto cases = std::to_array<Case>({
      {"a body held whole",
       {},
       write("hello"),
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
       Next::keepAlive},
      {"HEAD: the length of the body, not the body",
       {.method = "HEAD"},
       write("hello"),
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n",
       Next::keepAlive},
      {"HTTP/1.0 without keep-alive",
       {.framing = {.version = 10, .keepAlive = false}},
       write("hi"),
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi",
       Next::close},
      {"HTTP/1.0 with keep-alive",
       {.framing = {.version = 10}},
       write("hi"),
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\nhi",
       Next::keepAlive},
      {"the handler closes",
       {},
       [](Request&, ResponseWriter& w) {
         // A close asked for by the handler makes the next step Next::close as well.
         w.headers().set("Connection", "close");
         w.write("x");
       },
       "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nConnection: close\r\n\r\nx",
       Next::close},
      {"a long body of unknown length goes in chunks",
       {},
       write(big),
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + hex(big.size()) + "\r\n" + big +
           "\r\n0\r\n\r\n",
       Next::keepAlive},
      {"a long body to HTTP/1.0 ends with the connection",
       {.framing = {.version = 10}},
       write(big),
       "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big,
       Next::close},
      {"a long body with its length",
       {},
       [](Request&, ResponseWriter& w) {
         // With the length declared, the long body goes out with it and unchunked.
         w.headers().set("Content-Length", std::to_string(big.size()));
         w.write(big);
       },
       "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big,
       Next::keepAlive},
      {"shorter than its length: only the close tells",
       {},
       [](Request&, ResponseWriter& w) {
         // The declared length is sent as given; the body falls short of it, so the connection
         // must close, since the client cannot find the reply's end.
         w.headers().set("Content-Length", "10");
         w.write("short");
       },
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort",
       Next::close},
      {"no body for 204, and no length",
       {},
       [](Request&, ResponseWriter& w) {
         // A 204 carries no body: the write fails, and no Content-Length is sent.
         w.writeHeader(204);
         EXPECT_FALSE(w.write("x"));
       },
       "HTTP/1.1 204 No Content\r\n\r\n",
       Next::keepAlive},
      {"a status outside the final range is 500, the first status counts",
       {},
       [](Request&, ResponseWriter& w) {
         // 101 is outside the final range, so the reply is 500; the 404 after it changes nothing.
         w.writeHeader(101);
         w.writeHeader(404);
       },
       "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n",
       Next::keepAlive},
      {"framing fields and line breaks are the server's",
       {},
       [](Request&, ResponseWriter& w) {
         // CR and LF inside a value go out as spaces; the handler's Transfer-Encoding and the
         // field whose name has a space are dropped.
         w.headers().add("X-A", "one\r\nX-Injected: two");
         w.headers().add("Transfer-Encoding", "gzip");
         w.headers().add("Bad Name", "v");
       },
       "HTTP/1.1 200 OK\r\nX-A: one  X-Injected: two\r\nContent-Length: 0\r\n\r\n",
       Next::keepAlive},
      {"an unread body is read away later",
       {.method = "POST", .body = "0123456789"},
       write("ok"),
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
       Next::keepAlive},
      {"an unread body too long to read away",
       {.method = "POST", .body = std::string(maxBodyDrain + 1, 'x')},
       write("ok"),
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok",
       Next::closeLingering},
      {"told to go on when the body is read",
       {.method = "POST", .body = "abc", .expect = "100-continue"},
       [](Request& r, ResponseWriter& w) { w.write(readBody(*r.body, 10).value_or("?")); },
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc",
       Next::keepAlive},
      {"never told to go on, the client waits for nothing more",
       {.method = "POST", .body = "abc", .expect = "100-continue"},
       write("no"),
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nno",
       Next::closeLingering},
      {"a body that came with its header needs no go-on",
       {.method = "POST",
        .framing = {.bodyArrived = true},
        .body = "abc",
        .expect = "100-continue"},
       [](Request& r, ResponseWriter& w) { w.write(readBody(*r.body, 10).value_or("?")); },
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc",
       Next::keepAlive},
  });
  // Each case runs on a fresh transport and a fresh Exchange.
  for (const Case& c : cases) {
    const Outcome out = exchange(c.request, c.handler);
    EXPECT_EQ(out.wire, c.wire) << "case: " << c.name;
    EXPECT_EQ(out.next, c.next) << "case: " << c.name;
  }
}

TEST(Exchange, RepliesDuringShutdownCloseTheirConnection) {
  // Even a request that would be kept alive gets Connection: close while the service stops.
  const Outcome out = exchange(
      {}, [](Request&, ResponseWriter& w) { w.write("bye"); }, /*stopping=*/true);
  EXPECT_EQ(out.wire, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nbye");
  EXPECT_EQ(out.next, Next::close);
}

TEST(Exchange, ALostConnectionFailsTheWritesAndClosesIt) {
  MemoryTransport transport;
  Request request;
  request.method = "GET";
  // Default framing: an HTTP request with nothing declared.
  Exchange exchange(transport, request, {});
  transport.lost = true;
  // The long body cannot be held, so it must be sent, and the send fails; the write after it fails
  // too.
  EXPECT_FALSE(exchange.write(big));
  EXPECT_FALSE(exchange.write("more"));
  EXPECT_EQ(exchange.finish(), Next::close);
  // A lost connection leaves no tail to send.
  EXPECT_TRUE(exchange.takeTail().empty());
}

TEST(Exchange, SendsFileBodiesByTheirRouteWithTheFramingAroundThem) {
  qb::test::TempDir dir;
  // Three bytes past smallFile, so it goes by a file route; the 100-byte file goes into the reply
  // and records no route.
  const std::string large(smallFile + 3, 'L');
  const std::string small(100, 's');
  const std::string largePath = dir.file("large", large);
  const std::string smallPath = dir.file("small", small);
  struct Case {
    std::string_view name;
    std::string method;
    std::string path;
    bool copy;
    bool textAround;  // "lead|" before the file, "|tail" after it
    std::string wire;
    std::vector<FileRoute> routes;
  };
  const std::string largeLength = std::to_string(large.size());
  const auto cases = std::to_array<Case>({
      {"small, into the reply",
       "GET",
       smallPath,
       false,
       false,
       "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + small,
       {}},
      {"large, by the system",
       "GET",
       largePath,
       false,
       false,
       "HTTP/1.1 200 OK\r\nContent-Length: " + largeLength + "\r\n\r\n" + large,
       {FileRoute::system}},
      {"large, copied in pieces",
       "GET",
       largePath,
       true,
       false,
       "HTTP/1.1 200 OK\r\nContent-Length: " + largeLength + "\r\n\r\n" + large,
       {FileRoute::pieces}},
      {"HEAD: the length, no file",
       "HEAD",
       largePath,
       false,
       false,
       "HTTP/1.1 200 OK\r\nContent-Length: " + largeLength + "\r\n\r\n",
       {}},
      {"between text, in chunks",
       "GET",
       largePath,
       false,
       true,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nlead|\r\n" + hex(large.size()) +
           "\r\n" + large + "\r\n5\r\n|tail\r\n0\r\n\r\n",
       {FileRoute::system}},
  });
  for (const Case& c : cases) {
    // Each case opens the file anew, so reading starts at its first byte.
    const Outcome out = exchange({.method = c.method}, [&](Request&, ResponseWriter& w) {
      auto file = platform::FileReader::open(c.path);
      ASSERT_TRUE(file) << file.error().message;
      // The whole file in each case.
      const std::uint64_t length = c.path == largePath ? large.size() : small.size();
      // Text before the file leaves the reply's length unknown, so it goes in chunks, the file as
      // one chunk of its own.
      if (c.textAround) w.write("lead|");
      // copyFile sends the large file in pieces, writeFile by the system; for HEAD neither hands a
      // file over.
      EXPECT_TRUE(c.copy ? w.copyFile(*file, length) : w.writeFile(*file, length));
      if (c.textAround) w.write("|tail");
    });
    EXPECT_EQ(out.wire, c.wire) << "case: " << c.name;
    EXPECT_EQ(out.routes, c.routes) << "case: " << c.name;
    EXPECT_EQ(out.next, Next::keepAlive) << "case: " << c.name;
  }
}

}  // namespace
}  // namespace qb::service
