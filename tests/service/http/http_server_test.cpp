/*
 * Runs an HttpServer on a loopback port with a set of test routes and talks to it over raw
 * sockets: keep-alive, pipelining, target decoding, request bodies, streamed and file replies,
 * time limits, connection limits and shutdown. startServer builds the server with route for worker
 * threads and routeOnLoop for the event thread, and runs serve() on a thread of its own through
 * std::async. Handlers signal the test through Flags whose waits are bounded by patience. TearDown
 * raises gate_ before the shutdown, so no handler is left blocked on it, and fixtures derived from
 * ServerTest start the server with other options.
 */
#include "service/http/http_server.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service/reply.h"
#include "support/raw_http.h"
#include "support/temp_dir.h"

namespace qb::service {
namespace {

using namespace std::chrono_literals;
using qb::test::RawConnection;

// Bounds every wait so that a broken server fails the test instead of hanging it.
constexpr auto patience = 5s;

// A one-way signal between a handler and the test.
class Flag {
 public:
  // Counts each raise and wakes every waiter, so several handlers can be waited for.
  void raise() {
    std::lock_guard lock(mu_);
    ++raised_;
    cv_.notify_all();
  }
  // True once raised at least once, or false after patience.
  bool wait() { return waitFor(1); }
  // True once raise() has been called `times` times in all.
  bool waitFor(int times) {
    // The count is never reset: a Flag raised once stays raised for the rest of the test.
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, patience, [&] { return raised_ >= times; });
  }
  // Looks without waiting.
  bool isRaised() {
    std::lock_guard lock(mu_);
    return raised_ > 0;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  // How many times raise() was called.
  int raised_ = 0;
};

// Half of the streamed body; the handlers write one half, wait at the gate, then write the other.
constexpr std::size_t streamHalf = 100 * 1024;

// The alphabet repeated up to 2 * streamHalf = 204800 bytes; every call gives the same body, so
// replies are compared with a fresh one.
std::string streamedBody() {
  std::string body;
  for (std::size_t i = 0; body.size() < 2 * streamHalf; ++i)
    body += static_cast<char>('a' + i % 26);
  return body;
}

// File bodies of two sizes, neither a multiple of anything: one past a 4 MiB slice of the
// server's file sending, one short enough to be sent after the handler has returned.
constexpr std::size_t largeFile = 5 * 1024 * 1024 + 123;
// 300 KiB and seven bytes; largeFile is 5 MiB and 123 bytes.
constexpr std::size_t mediumFile = 300 * 1024 + 7;

// Bytes from 'A' to 'A' + 57 in a sequence that the i / 251 term shifts every 251 bytes, so bytes
// out of place compare unequal: i = 0 gives 'A', i = 1 gives 'H'.
std::string fileBody(std::size_t size = largeFile) {
  std::string body;
  for (std::size_t i = 0; body.size() < size; ++i) {
    body += static_cast<char>('A' + (i * 7 + i / 251) % 58);
  }
  return body;
}

// A server on 127.0.0.1 with a port of its own and a few test routes, shut down at scope end.
class ServerTest : public ::testing::Test {
 protected:
  // Any eventLoops in `options` is overridden.
  void startServer(HttpServerOptions options = {}) {
    // Two event loops on any machine, so that connections are spread over more than one.
    options.eventLoops = 2;
    // route takes every request on a worker thread; routeOnLoop runs first, on the event thread,
    // and returns whether it took the request.
    server_ = std::make_unique<HttpServer>(
        [this](Request& r, ResponseWriter& w) { route(r, w); }, options,
        [this](Request& r, ResponseWriter& w) { return routeOnLoop(r, w); });
    // Port 0 lets the system choose a free port, read back so that tests can connect.
    auto listener = Listener::bind(0);
    ASSERT_TRUE(listener) << listener.error().message;
    port_ = listener->port();
    // The listener moves into the serving thread; served_ holds serve()'s Status once it returns.
    served_ = std::async(std::launch::async, [this, l = std::move(*listener)]() mutable {
      return server_->serve(std::move(l));
    });
  }

  // Fixtures derived from this one start the server with their own options instead.
  void SetUp() override { startServer(); }

  // Raising gate_ first lets handlers blocked in /gate, /stream or /unsized return, so shutdown
  // and the wait for serve() end.
  void TearDown() override {
    gate_.raise();
    server_->shutdown();
    if (served_.valid()) served_.wait();
  }

  // True when serve() has returned success.
  bool servedToEnd() {
    // get() consumes the future; TearDown's valid() check allows for that.
    return served_.wait_for(patience) == std::future_status::ready && served_.get().has_value();
  }

  RawConnection connect() { return RawConnection(port_); }

  // Where the handler runs, shown in its reply.
  static std::string thread() { return HttpServer::onEventLoop() ? "event" : "worker"; }

  // Takes /on-loop on the event thread, and nothing else.
  bool routeOnLoop(Request& r, ResponseWriter& w) {
    // The thread's id tells tests which event loop served the connection.
    if (r.path == "/loop-thread") {
      std::ostringstream id;
      id << std::this_thread::get_id();
      w.write(id.str());
      return true;
    }
    // A declined request goes on to route, on a worker thread.
    if (r.path != "/on-loop") return false;
    // Up to 1024 bytes; a failed read shows as "?".
    auto body = readBody(*r.body, 1024);
    w.write(thread() + "|" + body.value_or("?"));
    return true;
  }

  void route(Request& r, ResponseWriter& w) {
    if (r.path == "/echo") {
      // Up to 1 MiB; a failed read raises bodyError_ and is answered with 400.
      auto body = readBody(*r.body, 1024 * 1024);
      if (!body) {
        bodyError_.raise();
        writeError(w, body.error().message, 400);
        return;
      }
      w.write(*body);
    } else if (r.path.starts_with("/request")) {
      // Fields joined by "|": an empty query or host leaves two bars side by side.
      w.write(r.method + "|" + r.target + "|" + r.path + "|" + r.rawQuery + "|" + r.host);
    } else if (r.path == "/gate") {
      // Blocks until gate_ is raised; since it is never reset, every later /gate passes at once.
      entered_.raise();
      gate_.wait();
      w.write("gated");
    } else if (r.path == "/quit") {
      // A shutdown from inside a handler; its reply is still written after it.
      server_->shutdown();
      w.write("bye");
    } else if (r.path == "/flood") {
      // More than any socket buffer holds, so a client that reads nothing stops it.
      w.headers().set("Content-Length", std::to_string(floodSize));
      // 256 MiB in 4096 pieces of 64 KiB, stopped at the first write that fails.
      const std::string piece(64 * 1024, 'f');
      bool writing = true;
      for (std::size_t sent = 0; writing && sent < floodSize; sent += piece.size()) {
        writing = w.write(piece);
      }
      if (!writing) writeFailed_.raise();
      handlerReturned_.raise();
    } else if (r.path == "/until-stopped") {
      // Polls the stop token every 5 ms for up to patience, then reports whether it was raised.
      entered_.raise();
      const auto deadline = std::chrono::steady_clock::now() + patience;
      while (!r.stop.stop_requested() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
      }
      if (r.stop.stop_requested()) stopSeen_.raise();
      handlerReturned_.raise();
    } else if (r.path == "/unsized") {
      // No Content-Length: once past what the server holds, the reply goes out in pieces.
      const std::string body = streamedBody();
      // The first half is written with no length declared; the reply goes on in pieces after the
      // gate.
      w.write(std::string_view(body).substr(0, streamHalf));
      gate_.wait();
      w.write(std::string_view(body).substr(streamHalf));
    } else if (r.path == "/stream") {
      const std::string body = streamedBody();
      // The same body as /unsized, with its length declared before the first write.
      w.headers().set("Content-Length", std::to_string(body.size()));
      w.write(std::string_view(body).substr(0, streamHalf));
      gate_.wait();
      w.write(std::string_view(body).substr(streamHalf));
    } else if (r.path == "/on-loop") {
      auto body = readBody(*r.body, 1024);
      w.write(thread() + "|" + body.value_or("?"));
    } else if (r.path == "/big-file") {
      // A file body more than any socket buffer holds, whose reply a client can leave untaken.
      const std::string path = (files_.path() / "big.bin").string();
      // The 64 MiB file is written on the first request and kept for the fixture's later ones.
      if (!std::filesystem::exists(path)) files_.file("big.bin", std::string(bigFile, 'z'));
      auto file = platform::FileReader::open(path);
      if (!file) return writeError(w, file.error().message, 500);
      w.headers().set("Content-Length", std::to_string(bigFile));
      if (!w.writeFile(*file, bigFile)) writeFailed_.raise();
      handlerReturned_.raise();
    } else if (r.path.starts_with("/file/")) {
      // The rest of the path says how the file is sent; a query of "medium" picks mediumFile,
      // anything else largeFile.
      serveFile(r.path.substr(6), r.rawQuery == "medium" ? mediumFile : largeFile, w);
    } else {
      w.write("hello");
    }
  }

  // Sends the test file with ResponseWriter::writeFile, as `how` says.
  void serveFile(std::string_view how, std::size_t size, ResponseWriter& w) {
    // body.bin is written anew on each request, with the size asked for.
    const std::string content = fileBody(size);
    const std::string path = files_.file("body.bin", content);
    auto file = platform::FileReader::open(path);
    if (!file) return writeError(w, file.error().message, 500);
    std::uint64_t length = content.size();
    if (how == "declared") {
      // A declared length lets the file go out unchunked.
      w.headers().set("Content-Length", std::to_string(length));
    } else if (how == "after-text") {
      // Text before the file leaves the reply's length unknown.
      w.write("lead|");
    } else if (how == "after-read") {
      // The file goes on from where reading left it.
      char skipped[1000];
      // The first read must succeed and the second must give 1000 bytes, or nothing is sent; the
      // file then goes on at offset 2000, with 2000 fewer bytes to send.
      if (!file->read(skipped) || file->read(skipped).value_or(0) != 1000) return;
      length -= 2000;
    } else if (how == "small") {
      // Only the first 100 bytes of the file.
      length = 100;
    } else if (how == "past-the-end") {
      // Ten bytes more than the file holds are declared and asked for.
      length += 10;
      w.headers().set("Content-Length", std::to_string(length));
    }
    // Every file test expects writeFailed_ never to be raised.
    if (!w.writeFile(*file, length)) writeFailed_.raise();
    if (how == "after-text") w.write("|tail");
  }

  std::unique_ptr<HttpServer> server_;
  // The port the system chose, set by startServer.
  int port_ = 0;
  std::future<Status> served_;
  Flag entered_;          // a request reached /gate
  Flag gate_;             // lets /gate and /stream go on
  Flag bodyError_;        // /echo failed to read its body
  Flag writeFailed_;      // /flood could not write its reply
  Flag stopSeen_;         // /until-stopped saw its stop token raised
  Flag handlerReturned_;  // /flood or /until-stopped returned
  qb::test::TempDir files_;
  // Far more than a socket's buffers hold, so a client that reads nothing stops /flood.
  static constexpr std::size_t floodSize = 256 * 1024 * 1024;
  // Sixty-four MiB for /big-file, likewise more than the buffers hold.
  static constexpr std::size_t bigFile = 64 * 1024 * 1024;
};

std::string get(std::string_view target, std::string_view extra = "") {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(extra) +
         "\r\n";
}

TEST_F(ServerTest, KeepsConnectionsAliveAsTheProtocolSays) {
  struct Case {
    std::string_view request;
    bool keptAlive;
    std::string_view connectionHeader;  // in the reply
  };
  // HTTP/1.1 keeps the connection unless the client closes it, HTTP/1.0 only when it asks; the
  // reply names Connection only where it differs from the version's default.
  const auto cases = std::to_array<Case>({
      {"GET /hello HTTP/1.1\r\nHost: h\r\n\r\n", true, ""},
      {"GET /hello HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", false, "close"},
      {"GET /hello HTTP/1.0\r\n\r\n", false, "close"},
      {"GET /hello HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true, "keep-alive"},
  });
  for (const auto& c : cases) {
    auto conn = connect();
    ASSERT_TRUE(conn.send(c.request)) << "case: " << c.request;
    auto reply = conn.readReply();
    ASSERT_TRUE(reply) << "case: " << c.request << reply.error().message;
    EXPECT_EQ(reply->body, "hello") << "case: " << c.request;
    EXPECT_EQ(reply->header("Connection"), c.connectionHeader) << "case: " << c.request;
    // A kept connection must answer a second request; any other must be closed by the server.
    if (c.keptAlive) {
      ASSERT_TRUE(conn.send(get("/request")));
      auto second = conn.readReply();
      ASSERT_TRUE(second) << "case: " << c.request << second.error().message;
      EXPECT_EQ(second->body, "GET|/request|/request||127.0.0.1") << "case: " << c.request;
    } else {
      EXPECT_TRUE(conn.closedByServer()) << "case: " << c.request;
    }
  }
}

// After a worker's reply the wait that watched the client goes on as the wait for the next
// request: a next request is answered, and a client that then stops sending is let go.
TEST_F(ServerTest, AWorkerReplyLeavesTheConnectionWaitingForTheNext) {
  auto conn = connect();
  for (const std::string_view path : {"/hello", "/request"}) {
    ASSERT_TRUE(conn.send(get(path))) << "case: " << path;
    auto reply = conn.readReply();
    ASSERT_TRUE(reply) << "case: " << path << " " << reply.error().message;
    EXPECT_EQ(reply->status, 200) << "case: " << path;
    EXPECT_EQ(reply->header("Connection"), "") << "case: " << path;
  }
  // With nothing pending, the client's half-close lets the server end the connection.
  conn.shutdownSend();
  EXPECT_TRUE(conn.closedByServer());
}

TEST_F(ServerTest, AnswersPipelinedRequestsInOrder) {
  auto conn = connect();
  // Three requests in one send, the middle one with a body of its own.
  ASSERT_TRUE(conn.send(get("/request?n=1") +
                        "POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello" +
                        get("/request?n=3")));
  // Replies come in the order of the requests; the echoed body shows where the second ended.
  for (const std::string_view expected : {"GET|/request?n=1|/request|n=1|127.0.0.1", "hello",
                                          "GET|/request?n=3|/request|n=3|127.0.0.1"}) {
    auto reply = conn.readReply();
    ASSERT_TRUE(reply) << "case: " << expected << " " << reply.error().message;
    EXPECT_EQ(reply->body, expected);
  }
}

TEST_F(ServerTest, DecodesTheTarget) {
  struct Case {
    std::string_view target;
    std::string_view expected;  // method|target|path|rawQuery|host
  };
  // The path is percent-decoded while target and rawQuery keep their escapes; an absolute target
  // gives both the path and the host.
  const auto cases = std::to_array<Case>({
      {"/request/a%20b?x=%41&y", "GET|/request/a%20b?x=%41&y|/request/a b|x=%41&y|127.0.0.1"},
      {"/request/%2F%C3%A9", "GET|/request/%2F%C3%A9|/request//\xc3\xa9||127.0.0.1"},
      {"http://h:1/request?q", "GET|http://h:1/request?q|/request|q|h:1"},
  });
  for (const auto& c : cases) {
    auto conn = connect();
    ASSERT_TRUE(conn.send(get(c.target)));
    auto reply = conn.readReply();
    ASSERT_TRUE(reply) << "case: " << c.target << " " << reply.error().message;
    EXPECT_EQ(reply->body, c.expected) << "case: " << c.target;
  }
}

TEST_F(ServerTest, HeadSendsLengthWithoutBody) {
  auto conn = connect();
  ASSERT_TRUE(conn.send("HEAD /hello HTTP/1.1\r\nHost: h\r\n\r\n"));
  // With head set, readReply does not wait for the five body bytes the length announces.
  auto reply = conn.readReply(/*head=*/true);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->header("Content-Length"), "5");
  // Had the body been sent, it would now be read as the start of the next reply.
  ASSERT_TRUE(conn.send(get("/request")));
  auto next = conn.readReply();
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(next->body, "GET|/request|/request||127.0.0.1");
}

TEST_F(ServerTest, HandlersReadRequestBodies) {
  struct Case {
    std::string_view name;
    std::string_view framingAndBody;  // header lines after Host, the blank line and the body
    std::string_view expected;
  };
  // A chunk extension is passed over; a POST with no framing has an empty body.
  const auto cases = std::to_array<Case>({
      {"content length", "Content-Length: 11\r\n\r\nhello world", "hello world"},
      {"chunked", "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\n\r\n",
       "hello world"},
      {"no body", "\r\n", ""},
  });
  for (const auto& c : cases) {
    auto conn = connect();
    ASSERT_TRUE(conn.send("POST /echo HTTP/1.1\r\nHost: h\r\n" + std::string(c.framingAndBody)));
    auto reply = conn.readReply();
    ASSERT_TRUE(reply) << "case: " << c.name << " " << reply.error().message;
    EXPECT_EQ(reply->status, 200) << "case: " << c.name;
    EXPECT_EQ(reply->body, c.expected) << "case: " << c.name;
  }
}

TEST_F(ServerTest, ContinuesWhenTheHandlerReadsTheBody) {
  auto conn = connect();
  ASSERT_TRUE(conn.send(
      "POST /echo HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n"));
  // The 100 Continue comes as a reply of its own before any body is sent.
  auto goOn = conn.readReply();
  ASSERT_TRUE(goOn) << goOn.error().message;
  EXPECT_EQ(goOn->status, 100);
  ASSERT_TRUE(conn.send("hello"));
  auto reply = conn.readReply();
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "hello");
}

TEST_F(ServerTest, ClosesWhenTheBodyWasNeverAskedFor) {
  auto conn = connect();
  ASSERT_TRUE(conn.send(
      "POST /hello HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n"));
  // /hello never reads the body, so the client is never told to go on; the server answers and then
  // closes.
  auto reply = conn.readReply();
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->header("Connection"), "close");
  EXPECT_TRUE(conn.closedByServer());
}

TEST_F(ServerTest, DrainsAnUnreadBodyAndKeepsTheConnection) {
  // One body arrives with its header; the other is mostly read away from the socket.
  for (const std::size_t size : {std::size_t{5}, std::size_t{200 * 1024}}) {
    SCOPED_TRACE(size);
    auto conn = connect();
    ASSERT_TRUE(
        conn.send("POST /hello HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(size) +
                  "\r\n\r\n" + std::string(size, 'b') + get("/request")));
    auto first = conn.readReply();
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->body, "hello");
    auto second = conn.readReply();
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(second->body, "GET|/request|/request||127.0.0.1");
  }
}

TEST_F(ServerTest, RejectsMalformedRequestsAndGoesOn) {
  struct Case {
    std::string_view name;
    std::string request;
    int status;
  };
  // A header past the server's limit gets 431; every other case gets 400.
  const auto cases = std::to_array<Case>({
      {"bad request line", "GARBAGE\r\n\r\n", 400},
      {"header without colon", "GET / HTTP/1.1\r\nHost h\r\n\r\n", 400},
      {"two Host headers", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"bad percent escape", "GET /a%zz HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"conflicting lengths",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
      {"oversized header",
       "GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(1024 * 1024, 'x') + "\r\n\r\n", 431},
  });
  for (const auto& c : cases) {
    auto conn = connect();
    ASSERT_TRUE(conn.send(c.request)) << "case: " << c.name;
    auto reply = conn.readReply();
    ASSERT_TRUE(reply) << "case: " << c.name << " " << reply.error().message;
    EXPECT_EQ(reply->status, c.status) << "case: " << c.name;
    EXPECT_EQ(reply->header("Connection"), "close") << "case: " << c.name;
    EXPECT_TRUE(conn.closedByServer()) << "case: " << c.name;

    // Each malformed request costs only its own connection: a fresh one is served.
    auto next = connect();
    ASSERT_TRUE(next.send(get("/hello")));
    auto served = next.readReply();
    ASSERT_TRUE(served) << "case: " << c.name << " " << served.error().message;
    EXPECT_EQ(served->body, "hello") << "case: " << c.name;
  }
}

TEST_F(ServerTest, SurvivesABodyCutShort) {
  {
    auto conn = connect();
    // Ten of the hundred bytes declared, then the half-close: the body cannot be finished.
    ASSERT_TRUE(
        conn.send("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\n0123456789"));
    conn.shutdownSend();
    // The handler's read failed; it answered 400.
    EXPECT_TRUE(bodyError_.wait());
  }
  auto next = connect();
  ASSERT_TRUE(next.send(get("/hello")));
  auto reply = next.readReply();
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->body, "hello");
}

TEST_F(ServerTest, SlowHandlerDoesNotHoldUpOtherConnections) {
  auto slow = connect();
  ASSERT_TRUE(slow.send(get("/gate")));
  // The slow handler holds a worker until the gate is raised.
  ASSERT_TRUE(entered_.wait());

  auto fast = connect();
  ASSERT_TRUE(fast.send(get("/hello")));
  auto fastReply = fast.readReply();
  ASSERT_TRUE(fastReply) << fastReply.error().message;
  EXPECT_EQ(fastReply->body, "hello");
  // The gate was still shut when the fast reply came, so nothing waited for the slow handler.
  EXPECT_FALSE(gate_.isRaised());

  gate_.raise();
  auto slowReply = slow.readReply();
  ASSERT_TRUE(slowReply) << slowReply.error().message;
  EXPECT_EQ(slowReply->body, "gated");
}

TEST_F(ServerTest, RaisesTheStopTokenWhenTheClientGoesAway) {
  {
    // Leaving the block closes the connection while the handler runs.
    auto conn = connect();
    ASSERT_TRUE(conn.send(get("/until-stopped")));
    ASSERT_TRUE(entered_.wait());
  }
  EXPECT_TRUE(stopSeen_.wait());
}

TEST_F(ServerTest, AClientThatOnlyStopsSendingStillGetsItsReply) {
  auto conn = connect();
  ASSERT_TRUE(conn.send(get("/gate")));
  ASSERT_TRUE(entered_.wait());
  // A half-close alone is not taken as a client going away: the reply is still sent, then the
  // connection closed.
  conn.shutdownSend();
  gate_.raise();
  auto reply = conn.readReply();
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->body, "gated");
  EXPECT_TRUE(conn.closedByServer());
}

TEST_F(ServerTest, ANextRequestArrivingEarlyIsNoDeparture) {
  auto conn = connect();
  ASSERT_TRUE(conn.send(get("/gate")));
  ASSERT_TRUE(entered_.wait());
  // Bytes arriving while the handler runs are the next request: no stop token is raised, and both
  // are answered in order.
  ASSERT_TRUE(conn.send(get("/request?n=2")));
  gate_.raise();
  for (const std::string_view expected : {"gated", "GET|/request?n=2|/request|n=2|127.0.0.1"}) {
    auto reply = conn.readReply();
    ASSERT_TRUE(reply) << "case: " << expected << " " << reply.error().message;
    EXPECT_EQ(reply->body, expected);
  }
}

TEST_F(ServerTest, StreamsLargeRepliesWithDeclaredLength) {
  auto conn = connect();
  ASSERT_TRUE(conn.send(get("/stream")));
  // The first half must arrive while the handler still waits to write the second.
  EXPECT_TRUE(conn.waitForBytes(streamHalf));
  EXPECT_FALSE(gate_.isRaised());
  gate_.raise();
  auto reply = conn.readReply();
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->header("Content-Length"), std::to_string(2 * streamHalf));
  EXPECT_TRUE(reply->body == streamedBody());
}

TEST_F(ServerTest, StreamsLargeRepliesOfUnknownLengthInChunks) {
  auto conn = connect();
  ASSERT_TRUE(conn.send(get("/unsized")));
  EXPECT_TRUE(conn.waitForBytes(streamHalf));
  EXPECT_FALSE(gate_.isRaised());
  gate_.raise();
  auto reply = conn.readReply();
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->header("Transfer-Encoding"), "chunked");
  EXPECT_FALSE(reply->hasHeader("Content-Length"));
  EXPECT_TRUE(reply->body == streamedBody());
  // The connection goes on after the last chunk.
  ASSERT_TRUE(conn.send(get("/hello")));
  auto next = conn.readReply();
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(next->body, "hello");
}

// Without a length and without chunks for HTTP/1.0, the body's end is the close.
TEST_F(ServerTest, StreamsLargeRepliesOfUnknownLengthToHttp10UntilTheClose) {
  auto conn = connect();
  ASSERT_TRUE(conn.send("GET /unsized HTTP/1.0\r\n\r\n"));
  EXPECT_TRUE(conn.waitForBytes(streamHalf));
  gate_.raise();
  auto reply = conn.readReply();
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->header("Connection"), "close");
  EXPECT_FALSE(reply->hasHeader("Content-Length"));
  EXPECT_FALSE(reply->hasHeader("Transfer-Encoding"));
  EXPECT_TRUE(reply->body == streamedBody());
}

TEST_F(ServerTest, SendsFileBodiesWithTheFramingTheReplyNeeds) {
  struct Case {
    std::string_view name;
    std::string_view target;  // the query gives the size
    bool http10;
    std::size_t from;    // of the file's bytes
    bool textAround;     // "lead|" before, "|tail" after
    // `from` and `length` give which part of the file the reply carries.
    std::size_t length;  // 0: to the end of the file
  };
  const auto cases = std::to_array<Case>({
      {"declared length", "/file/declared", false, 0, false, 0},
      {"unknown length", "/file/plain", false, 0, false, 0},
      {"after text and before more", "/file/after-text", false, 0, true, 0},
      {"from the file's position", "/file/after-read", false, 2000, false, 0},
      {"a small part, copied", "/file/small", false, 0, false, 100},
      {"to HTTP/1.0", "/file/plain", true, 0, false, 0},
  });
  // Each case runs with both sizes: the large one past a 4 MiB slice, the medium one sent after
  // the handler has returned.
  for (const std::string_view size : {"large", "medium"}) {
    const std::string content = fileBody(size == "large" ? largeFile : mediumFile);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::string(size));
      const std::string target = std::string(c.target) + "?" + std::string(size);
      // With from 2000 and length 0: from the 2000th byte to the end of the file.
      std::string expected = content.substr(c.from, c.length == 0 ? std::string::npos : c.length);
      if (c.textAround) expected = "lead|" + expected + "|tail";
      auto conn = connect();
      ASSERT_TRUE(conn.send(c.http10 ? "GET " + target + " HTTP/1.0\r\n\r\n" : get(target)));
      auto reply = conn.readReply();
      ASSERT_TRUE(reply) << reply.error().message;
      EXPECT_EQ(reply->status, 200);
      EXPECT_EQ(reply->body.size(), expected.size());
      EXPECT_TRUE(reply->body == expected);
      // A reply to HTTP/1.0 ends with the close, so no next request is sent.
      if (c.http10) {
        EXPECT_EQ(reply->header("Connection"), "close");
        continue;
      }
      // Whatever the framing, the connection goes on after the body.
      ASSERT_TRUE(conn.send(get("/hello")));
      auto next = conn.readReply();
      ASSERT_TRUE(next) << next.error().message;
      EXPECT_EQ(next->body, "hello");
    }
  }
  // No writeFile in any case reported a failure.
  EXPECT_FALSE(writeFailed_.isRaised());
}

TEST_F(ServerTest, AClientThatResetsDuringAFileBodyHarmsNoOne) {
  for (const std::string_view size : {"large", "medium"}) {
    SCOPED_TRACE(size);
    {
      auto conn = connect();
      ASSERT_TRUE(conn.send(get("/file/declared?" + std::string(size))));
      // Leaving the block closes the connection with bytes still unread.
      ASSERT_TRUE(conn.waitForBytes(1000));
      // Closing with unread bytes resets the connection while the server still sends.
    }
    auto next = connect();
    ASSERT_TRUE(next.send(get("/hello")));
    auto reply = next.readReply();
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->body, "hello");
  }
}

TEST_F(ServerTest, HeadOfAFileBodySendsItsLengthOnly) {
  auto conn = connect();
  ASSERT_TRUE(conn.send("HEAD /file/declared HTTP/1.1\r\nHost: h\r\n\r\n"));
  auto reply = conn.readReply(/*head=*/true);
  ASSERT_TRUE(reply) << reply.error().message;
  // The query is empty, so the size is largeFile, the default of fileBody().
  EXPECT_EQ(reply->header("Content-Length"), std::to_string(fileBody().size()));
  ASSERT_TRUE(conn.send(get("/hello")));
  auto next = conn.readReply();
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(next->body, "hello");
}

TEST_F(ServerTest, AFileShorterThanPromisedEndsTheConnection) {
  // The client gets the file's bytes, then the close: never a full reply.
  for (const std::string_view size : {"large", "medium"}) {
    SCOPED_TRACE(size);
    auto conn = connect();
    ASSERT_TRUE(conn.send(get("/file/past-the-end?" + std::string(size))));
    // The close comes before the declared length is reached, so no whole reply can be read.
    EXPECT_FALSE(conn.readReply());
  }
}

TEST_F(ServerTest, AFileReplyTheClientDoesNotTakeHoldsNoThread) {
  auto conn = connect();
  ASSERT_TRUE(conn.send(get("/big-file")));
  // The handler is done while the client has not read a byte; the event thread sends the rest
  // as the client takes it.
  ASSERT_TRUE(handlerReturned_.wait());
  auto reply = conn.readReply();
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->body.size(), bigFile);
  EXPECT_EQ(reply->body.find_first_not_of('z'), std::string::npos);
  EXPECT_FALSE(writeFailed_.isRaised());
}

TEST_F(ServerTest, AnswersOnTheEventThreadWhatTheLoopHandlerTakes) {
  struct Case {
    std::string name, request, body;
  };
  // A body that came with its header can be read at once on the event thread; a chunked one goes
  // to a worker.
  const auto cases = std::to_array<Case>({
      {"no body", get("/on-loop"), "event|"},
      {"a body that came with the header",
       "POST /on-loop HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc", "event|abc"},
      // A chunked body may still be on its way: reading it could wait.
      {"a chunked body",
       "POST /on-loop HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: "
       "chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "worker|abc"},
      {"declined by the loop handler", get("/request"), "GET|/request|/request||127.0.0.1"},
  });
  // All cases share one connection, so both ways of answering serve it in turn.
  auto conn = connect();
  for (const Case& c : cases) {
    ASSERT_TRUE(conn.send(c.request)) << "case: " << c.name;
    auto reply = conn.readReply();
    ASSERT_TRUE(reply) << "case: " << c.name << ": " << reply.error().message;
    EXPECT_EQ(reply->body, c.body) << "case: " << c.name;
  }
}

TEST_F(ServerTest, SpreadsConnectionsOverTheEventLoops) {
  // Each new connection goes to the loop that holds fewest: with two loops, the second open
  // connection is read on the other loop's thread, and each connection stays on its own.
  std::array<RawConnection, 2> conns{connect(), connect()};
  std::array<std::string, 2> threads;
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < conns.size(); ++i) {
      ASSERT_TRUE(conns[i].send(get("/loop-thread")));
      auto reply = conns[i].readReply();
      ASSERT_TRUE(reply) << reply.error().message;
      // The first round records each connection's thread; the second must find the same one.
      if (round == 0) threads[i] = reply->body;
      EXPECT_EQ(reply->body, threads[i]) << "connection " << i;
    }
  }
  EXPECT_NE(threads[0], threads[1]);
}

TEST_F(ServerTest, ShutdownClosesIdleAndFinishesRequestsInProgress) {
  auto idle = connect();
  ASSERT_TRUE(idle.send(get("/hello")));
  ASSERT_TRUE(idle.readReply());
  auto busy = connect();
  ASSERT_TRUE(busy.send(get("/gate")));
  ASSERT_TRUE(entered_.wait());

  // Idle connections close at once; the one in a handler is answered first.
  server_->shutdown();
  EXPECT_TRUE(idle.closedByServer());
  auto late = connect();
  // A late client may fail to connect, to send or to read a reply: any of them shows it was not
  // served.
  EXPECT_FALSE(late.connected() && late.send(get("/hello")) && late.readReply());

  gate_.raise();
  auto reply = busy.readReply();
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->body, "gated");
  EXPECT_EQ(reply->header("Connection"), "close");
  EXPECT_TRUE(busy.closedByServer());
  EXPECT_TRUE(servedToEnd());
}

TEST_F(ServerTest, ShutdownFromAHandlerDeliversItsReply) {
  auto conn = connect();
  ASSERT_TRUE(conn.send(get("/quit")));
  auto reply = conn.readReply();
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->body, "bye");
  // The shutdown asked for by the handler still ends serve() with success.
  EXPECT_TRUE(servedToEnd());
}

TEST(HttpServer, ShutdownBeforeServeEndsServingAtOnce) {
  HttpServer server([](Request&, ResponseWriter& w) { w.write("hello"); });
  // A second shutdown before serve() changes nothing.
  server.shutdown();
  server.shutdown();
  auto listener = Listener::bind(0);
  ASSERT_TRUE(listener) << listener.error().message;
  auto served = std::async(std::launch::async, [&] { return server.serve(std::move(*listener)); });
  ASSERT_EQ(served.wait_for(patience), std::future_status::ready);
  // serve() returns success without serving anything.
  EXPECT_TRUE(served.get());
}

class HeaderTimeoutTest : public ServerTest {
 protected:
  // Short enough to see pass in a test; only the header wait is limited.
  static constexpr auto limit = 200ms;
  void SetUp() override { startServer({.headerTimeout = limit}); }
};

TEST_F(HeaderTimeoutTest, ClosesConnectionsThatDoNotDeliverAHeader) {
  struct Case {
    std::string_view name;
    std::string_view sent;
  };
  const auto cases = std::to_array<Case>({
      {"silent new connection", ""},
      {"half a header", "GET /hello HTTP/1.1\r\nHost: h\r\n"},
  });
  for (const auto& c : cases) {
    auto conn = connect();
    // For the silent case nothing is sent at all.
    ASSERT_TRUE(conn.send(c.sent)) << "case: " << c.name;
    EXPECT_TRUE(conn.closedByServer()) << "case: " << c.name;
  }
}

TEST_F(HeaderTimeoutTest, IdleKeptAliveConnectionWaitsWithoutLimit) {
  auto conn = connect();
  ASSERT_TRUE(conn.send(get("/hello")));
  ASSERT_TRUE(conn.readReply());
  // Three times the header limit: the wait between requests is not the wait for a header, and the
  // connection stays.
  std::this_thread::sleep_for(3 * limit);
  ASSERT_TRUE(conn.send(get("/hello")));
  auto reply = conn.readReply();
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->body, "hello");
}

// Every time limit, short enough to be seen passing in a test.
class LimitsTest : public ServerTest {
 protected:
  // Every limit is 300 ms, with room for four connections, one of them kept for /control/.
  static constexpr auto limit = 300ms;
  void SetUp() override {
    startServer({.headerTimeout = limit,
                 .idleTimeout = limit,
                 .transferWindow = limit,
                 .shutdownGrace = limit,
                 .maxConnections = 4,
                 .reservedPrefix = "/control/",
                 .reservedConnections = 1});
  }
};

TEST_F(LimitsTest, ClosesAKeptAliveConnectionThatStaysIdle) {
  auto conn = connect();
  ASSERT_TRUE(conn.send(get("/hello")));
  ASSERT_TRUE(conn.readReply());
  // Nothing more is sent, and idleTimeout ends the kept connection.
  EXPECT_TRUE(conn.closedByServer());
}

// A hundred bytes declared, ten sent, and then nothing.
const std::string stalledBody = "Content-Length: 100\r\n\r\n0123456789";

TEST_F(LimitsTest, EndsABodyThatStopsArrivingWhileTheHandlerReadsIt) {
  auto conn = connect();
  ASSERT_TRUE(conn.send("POST /echo HTTP/1.1\r\nHost: h\r\n" + stalledBody));
  EXPECT_TRUE(bodyError_.wait());
  EXPECT_TRUE(conn.closedByServer());
}

// The reply needs no body, yet the body's rest never comes, so the connection ends after the
// reply.
TEST_F(LimitsTest, EndsABodyThatStopsArrivingAfterAReplyThatDidNotNeedIt) {
  auto conn = connect();
  ASSERT_TRUE(conn.send("POST /hello HTTP/1.1\r\nHost: h\r\n" + stalledBody));
  auto reply = conn.readReply();
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->body, "hello");
  EXPECT_TRUE(conn.closedByServer());
}

TEST_F(LimitsTest, EndsAReplyTheClientTakesNothingOf) {
  auto conn = connect();
  ASSERT_TRUE(conn.send(get("/flood")));
  // transferWindow passes without the client taking anything, and the handler's write fails.
  EXPECT_TRUE(writeFailed_.wait());
  EXPECT_TRUE(handlerReturned_.wait());
}

TEST_F(LimitsTest, EndsAReplyTheClientTakesAByteOfNowAndThen) {
  // A small receive buffer, so the server can only send as the client reads.
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.open(boost::asio::ip::tcp::v4());
  // Set before connecting, so the small receive window holds from the start.
  socket.set_option(boost::asio::socket_base::receive_buffer_size(4096));
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)});
  boost::asio::write(socket, boost::asio::buffer(get("/flood")));
  std::array<char, 32> piece;
  boost::system::error_code ec;
  std::size_t taken = 0;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!ec && std::chrono::steady_clock::now() < deadline) {
    taken += socket.read_some(boost::asio::buffer(piece), ec);
    // Thirty-two bytes every 20 ms, 1600 bytes a second, is progress the server does not count as
    // enough; the loop ends at the first error or after 60 s.
    std::this_thread::sleep_for(20ms);  // 1.6 KB a second: any progress, too little of it
  }
  EXPECT_TRUE(ec) << "still open after " << taken << " bytes";
  EXPECT_TRUE(writeFailed_.wait());
}

TEST_F(LimitsTest, ShutdownClosesBusyConnectionsAndWaitsForTheirHandlers) {
  auto writing = connect();
  ASSERT_TRUE(writing.send(get("/flood")));  // stuck in a write, as nothing reads it
  auto working = connect();
  ASSERT_TRUE(working.send(get("/until-stopped")));
  ASSERT_TRUE(entered_.wait());
  // One handler is stuck writing /flood and the other polls its stop token; shutdownGrace bounds
  // the wait for both.
  server_->shutdown();
  ASSERT_TRUE(servedToEnd());
  // serve() returned only after both handlers had: nothing of theirs runs on.
  EXPECT_TRUE(stopSeen_.isRaised());
  EXPECT_TRUE(handlerReturned_.isRaised());
}

TEST_F(LimitsTest, MakesRoomByClosingTheConnectionThatWaitedLongest) {
  std::vector<RawConnection> idle;
  // Four kept-alive connections fill maxConnections, none of them in a handler.
  for (int i = 0; i < 4; ++i) {
    idle.push_back(connect());
    ASSERT_TRUE(idle.back().send(get("/hello")));
    ASSERT_TRUE(idle.back().readReply());
  }
  auto fresh = connect();
  ASSERT_TRUE(fresh.send(get("/hello")));
  auto reply = fresh.readReply();
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->body, "hello");
  // The connection idle longest is closed for the fresh one; the next oldest is still served.
  EXPECT_TRUE(idle[0].closedByServer());
  ASSERT_TRUE(idle[1].send(get("/hello")));
  EXPECT_TRUE(idle[1].readReply());
}

TEST_F(LimitsTest, MakesRoomByClosingTheOldestUnfinishedHeaderWhenNoneIsIdle) {
  std::vector<RawConnection> slow;
  for (int i = 0; i < 4; ++i) {
    slow.push_back(connect());
    ASSERT_TRUE(slow.back().send("GET /hello HTTP/1.1\r\n"));
    // The ten ms apart make slow[0] the oldest unfinished header.
    std::this_thread::sleep_for(10ms);  // so that they begin in this order
  }
  auto fresh = connect();
  ASSERT_TRUE(fresh.send(get("/hello")));
  auto reply = fresh.readReply();
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->body, "hello");
  EXPECT_TRUE(slow[0].closedByServer());
}

TEST_F(LimitsTest, KeepsRoomForTheReservedPrefixWhenEveryOneIsBusy) {
  std::vector<RawConnection> busy;
  for (int i = 0; i < 4; ++i) {
    busy.push_back(connect());
    ASSERT_TRUE(busy.back().send(get("/gate")));
  }
  // All four handlers run: a connection still reading its header would be closed to make room.
  ASSERT_TRUE(entered_.waitFor(4));
  // The room kept for the reserved prefix serves nothing else.
  auto fresh = connect();
  ASSERT_TRUE(fresh.send(get("/hello")));
  auto refused = fresh.readReply();
  ASSERT_TRUE(refused) << refused.error().message;
  EXPECT_EQ(refused->status, 503);
  EXPECT_TRUE(fresh.closedByServer());
  for (int i = 0; i < 2; ++i) {
    auto control = connect();
    ASSERT_TRUE(control.send(get("/control/hello")));
    auto reply = control.readReply();
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->body, "hello");
  }
  gate_.raise();
  for (auto& conn : busy) {
    auto reply = conn.readReply();
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->body, "gated");
  }
}

// Few connections, and the default time limits: none ends on its own while a test runs.
class CrowdedTest : public ServerTest {
 protected:
  void SetUp() override { startServer({.maxConnections = 4}); }
};

TEST_F(CrowdedTest, MakesRoomByClosingAConnectionWhoseClientTakesNothing) {
  // Each handler is done; their replies wait on clients that read nothing.
  std::vector<RawConnection> stalled;
  for (int i = 0; i < 4; ++i) {
    stalled.push_back(connect());
    ASSERT_TRUE(stalled.back().send(get("/big-file")));
  }
  // Every handler has returned; the replies wait on clients that read nothing.
  ASSERT_TRUE(handlerReturned_.waitFor(4));
  auto fresh = connect();
  ASSERT_TRUE(fresh.send(get("/hello")));
  // An answer shows that one stalled connection was closed to make room.
  auto reply = fresh.readReply();
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->body, "hello");
}

TEST(Listener, BindingATakenPortFails) {
  auto first = Listener::bind(0);
  ASSERT_TRUE(first) << first.error().message;
  const int port = first->port();
  auto second = Listener::bind(port);
  ASSERT_FALSE(second);
  // The message names the address and the port that was taken.
  EXPECT_TRUE(
      second.error().message.starts_with("listen tcp 127.0.0.1:" + std::to_string(port) + ": "))
      << second.error().message;
}

}  // namespace
}  // namespace qb::service
