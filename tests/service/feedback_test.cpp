/*
 * Checks the relay of the page's feedback form: a POST to /__qb/feedback with the session token is
 * passed on to the configured FeedbackURL, and the endpoint's answer returns to the page. The
 * fixture points that URL at a test::ScriptedUpstream whose answer each test scripts and whose
 * seen() list records what arrived. startRelayingTo stops the service, sets the target, starts it
 * again and then adds the session under `token`, so a test changes config first and calls it
 * after. The cases cover accepted methods and media types, headers in both directions, size and
 * time limits, and cancellation.
 */
#include "service/feedback.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "base/ascii.h"
#include "settings/store.h"
#include "support/endpoint.h"
#include "support/scripted_upstream.h"
#include "support/raw_http.h"
#include "support/service_fixture.h"
#include "support/stalling_handler.h"

namespace qb::service {
namespace {

using namespace std::chrono_literals;
using test::bodyByte;
using test::patience;
using test::RawConnection;
using test::RawReply;

// Added as the session's token at every start and sent as X-QB-Token by post() and by the
// hand-written requests.
constexpr std::string_view token =
    "feedfeedfeedfeedfeedfeedfeedfeedfeedfeedfeedfeedfeedfeedfeedfeed";
constexpr std::string_view formType = "multipart/form-data; boundary=----qb";

// The service with a session, relaying to an endpoint in the test whose answer each test
// scripts.
class Feedback : public test::ServiceTest {
 protected:
  void SetUp() override { startRelayingTo(endpoint_.url("/api/v1/feedback")); }

  // The stall is released before the service stops, so a handler held by stallingHandler can
  // return instead of keeping a request in progress.
  void TearDown() override {
    stall.release.raise();
    ServiceTest::TearDown();
  }

  // The session is added after start(), on the server just started, so the new server has it.
  void startRelayingTo(const std::string& target) {
    stop();
    config.FeedbackURL = target;
    start();
    server->sessions().add(std::string(token), Session{"files", "code", "/l", "/r"});
  }

  // How the endpoint answers from now on.
  void answer(Handler script) { endpoint_.answer(std::move(script)); }

  // How many requests were relayed to the endpoint.
  std::size_t requests() const { return endpoint_.seen().size(); }

  // The last request relayed to the endpoint; an empty one when there was none.
  test::SeenRequest last() const {
    auto seen = endpoint_.seen();
    return seen.empty() ? test::SeenRequest{} : seen.back();
  }

  // A request that passes the API's guards, with the session token added.
  RawReply post(std::map<std::string, std::string> headers, const std::string& body,
                const std::string& method = "POST") {
    // Set last, so the token overrides any X-QB-Token a caller passed.
    headers["X-QB-Token"] = std::string(token);
    return send(method, "/__qb/feedback", std::move(headers), body);
  }

 public:
  // What a stalling endpoint tells: when it holds the relay, and when the relay's connection
  // ended.
  test::StallSignals stall;

 private:
  test::ScriptedUpstream endpoint_;
};

// Every refused or failed relay answers with a JSON body of the form {"error":code}, the UTF-8
// JSON content type, and no-store.
void expectFeedbackError(const RawReply& reply, int status, std::string_view code) {
  EXPECT_EQ(reply.status, status);
  EXPECT_EQ(reply.body, "{\"error\":\"" + std::string(code) + "\"}");
  EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(reply.header("Cache-Control"), "no-store");
}

// The method is matched with case, so "post" is refused as well. All three get 405 with Allow:
// POST, and none reaches the endpoint.
TEST_F(Feedback, OnlyPostIsRelayed) {
  for (const std::string method : {"GET", "post", "PUT"}) {
    auto reply = post({{"Content-Type", std::string(formType)}}, "form", method);
    EXPECT_EQ(reply.status, 405) << "case: " << method;
    EXPECT_EQ(reply.header("Allow"), "POST") << "case: " << method;
    EXPECT_EQ(reply.body, "method not allowed\n") << "case: " << method;
  }
  EXPECT_EQ(requests(), 0u);
}

// The media type matches without regard to case and allows spaces before a ';'. Parameters may be
// left out or may end with an empty ';'. A boundary, though, must have a value: a quoted one must
// be closed, and an unquoted one holds no space. A missing header and an empty one are both
// refused. A relayed header reaches the endpoint byte for byte, as "Multipart/Form-Data;
// Boundary="a b;c"" does.
TEST_F(Feedback, OnlyMultipartFormsAreRelayedWithTheirContentTypeVerbatim) {
  answer([](Request&, ResponseWriter& w) { w.write("thanks"); });
  struct Case {
    std::string contentType;  // "-" for none
    bool relayed;
  };
  const auto cases = std::to_array<Case>({
      {"multipart/form-data; boundary=----qb", true},
      {"Multipart/Form-Data; Boundary=\"a b;c\"", true},
      {"multipart/form-data", true},
      {"multipart/form-data ; charset=utf-8 ;", true},
      {"multipart/mixed; boundary=x", false},
      {"text/plain", false},
      {"-", false},
      {"", false},
      {"multipart/form-data; boundary", false},
      {"multipart/form-data; boundary=\"open", false},
      {"multipart/form-data; boundary=a b", false},
      {"multipart /form-data", false},
      {"multipart/form-data, text/plain", false},
  });
  for (const auto& c : cases) {
    std::map<std::string, std::string> headers;
    if (c.contentType != "-") headers["Content-Type"] = c.contentType;
    // Comparing the request count before and after shows that a refused form never reached the
    // endpoint.
    const std::size_t before = requests();
    auto reply = post(headers, "--form--");
    if (c.relayed) {
      EXPECT_EQ(reply.status, 200) << "case: " << c.contentType;
      EXPECT_EQ(reply.body, "thanks") << "case: " << c.contentType;
      EXPECT_EQ(last().headers.get("Content-Type"), c.contentType) << "case: " << c.contentType;
    } else {
      EXPECT_EQ(reply.status, 415) << "case: " << c.contentType;
      EXPECT_EQ(reply.body, "unsupported media type\n") << "case: " << c.contentType;
      EXPECT_EQ(requests(), before) << "case: " << c.contentType;
    }
  }
}

// Of the page's headers, only User-Agent goes on, and Cookie, Accept-Language, Referer,
// Sec-Fetch-Site and the page's own Origin are dropped. The Origin sent is the site's scheme, host
// and port without path or query. Content-Length 8 is the length of "--form--", and when the page
// sends no User-Agent, none is sent on.
TEST_F(Feedback, SendsExactlyContentTypeOriginAndThePagesUserAgent) {
  config.SiteFunc = [] { return boost::urls::url("https://site.example:8443/base/path?q=1"); };
  startRelayingTo(config.FeedbackURL);
  answer([](Request&, ResponseWriter& w) { w.write("ok"); });
  // What HTTP itself needs, which the client may add.
  const std::set<std::string> transport = {"host", "content-length", "connection",
                                           "accept-encoding"};
  for (const std::string agent : {"Mozilla/5.0 (Page)", ""}) {
    std::map<std::string, std::string> headers = {
        {"Content-Type", std::string(formType)},
        {"Origin", "http://" + server->host()},
        {"Cookie", "session=1"},
        {"Accept-Language", "zh-CN"},
        {"Referer", "http://" + server->host() + "/code.html"},
        {"Sec-Fetch-Site", "same-origin"},
    };
    if (!agent.empty()) headers["User-Agent"] = agent;
    auto reply = post(headers, "--form--");
    ASSERT_EQ(reply.status, 200) << "case: " << agent;

    const test::SeenRequest s = last();
    EXPECT_EQ(s.method, "POST");
    EXPECT_EQ(s.headers.get("Content-Type"), formType);
    EXPECT_EQ(s.headers.get("Origin"), "https://site.example:8443");
    EXPECT_EQ(s.headers.get("Content-Length"), "8");
    EXPECT_FALSE(s.headers.has("Transfer-Encoding"));
    EXPECT_EQ(s.headers.has("User-Agent"), !agent.empty()) << "case: " << agent;
    EXPECT_EQ(s.headers.get("User-Agent"), agent);
    std::set<std::string> names;
    // Names are lowercased and the transport headers taken out, so only the headers the relay
    // chose remain to compare.
    for (const auto& [name, value] : s.headers) names.insert(base::toLowerAscii(name));
    for (const auto& name : transport) names.erase(name);
    std::set<std::string> expected = {"content-type", "origin"};
    if (!agent.empty()) expected.insert("user-agent");
    EXPECT_EQ(names, expected) << "case: " << agent;
  }
}

TEST_F(Feedback, TheOriginIsTheDefaultSitesWithoutASiteFunction) {
  answer([](Request&, ResponseWriter& w) { w.write("ok"); });
  auto reply = post({{"Content-Type", std::string(formType)}}, "--form--");
  ASSERT_EQ(reply.status, 200);
  // The default site is an origin already: a scheme and a host, no path.
  EXPECT_EQ(last().headers.get("Origin"), settings::defaultSite);
}

// The reply keeps the endpoint's status, even a 303, which is passed back rather than followed,
// and keeps its Content-Type or lack of one. The body is cut at 65536 bytes, so the 100 KiB case
// (102400 bytes) returns its first 65536. Cache-Control: no-store is added, and Location,
// Set-Cookie and X-Endpoint never reach the page.
TEST_F(Feedback, PassesOnStatusContentTypeAndAtMost64KiBOfTheBodyAndNothingElse) {
  struct Case {
    std::string name;
    int status;
    std::string contentType;  // "" for none
    std::string body;
  };
  std::string big;
  // bodyByte(i) gives the byte at position i, so the expected cut is just a prefix of `big`.
  for (std::size_t i = 0; i < 100 * 1024; ++i) big += bodyByte(i);
  const auto cases = std::to_array<Case>({
      {"redirect", 303, "application/json", "{\"see\":\"other\"}"},
      {"100 KiB", 200, "text/plain; charset=utf-8", big},
      {"no content type", 201, "", "made"},
      {"endpoint error", 503, "text/html", "<p>down</p>"},
  });
  for (const auto& c : cases) {
    answer([&](Request&, ResponseWriter& w) {
      w.headers().set("Location", "https://elsewhere.example/next");
      w.headers().set("Set-Cookie", "tracking=1");
      w.headers().set("X-Endpoint", "yes");
      if (!c.contentType.empty()) w.headers().set("Content-Type", c.contentType);
      w.writeHeader(c.status);
      w.write(c.body);
    });
    auto reply = post({{"Content-Type", std::string(formType)}}, "--form--");
    EXPECT_EQ(reply.status, c.status) << "case: " << c.name;
    EXPECT_EQ(reply.body, c.body.substr(0, 65536)) << "case: " << c.name;
    EXPECT_EQ(reply.hasHeader("Content-Type"), !c.contentType.empty()) << "case: " << c.name;
    EXPECT_EQ(reply.header("Content-Type"), c.contentType) << "case: " << c.name;
    EXPECT_EQ(reply.header("Cache-Control"), "no-store") << "case: " << c.name;
    for (const char* dropped : {"Location", "Set-Cookie", "X-Endpoint"}) {
      EXPECT_FALSE(reply.hasHeader(dropped)) << "case: " << c.name << " " << dropped;
    }
  }
}

// With a 300 ms limit against an endpoint that holds the request, the relay gives up and answers
// 502 with the code network.
TEST_F(Feedback, AnEndpointSlowerThanTheLimitIsANetworkError) {
  config.feedbackTimeout = 300ms;
  startRelayingTo(config.FeedbackURL);
  answer(test::stallingHandler(stall));
  expectFeedbackError(post({{"Content-Type", std::string(formType)}}, "--form--"), 502, "network");
}

TEST_F(Feedback, AnUnreachableEndpointIsANetworkError) {
  // Like a timeout, a target that cannot be connected to answers 502 with the code network.
  startRelayingTo("http://127.0.0.1:" + std::to_string(test::closedPort()) + "/api/v1/feedback");
  expectFeedbackError(post({{"Content-Type", std::string(formType)}}, "--form--"), 502, "network");
}

// Targets that are no usable http URL (a wrong scheme, no host, or a space in the host) answer 500
// rather than 502, still with the code network.
TEST_F(Feedback, ATargetThatIsNoURLIsRefusedBeforeSending) {
  for (const std::string target :
       {"not a url", "ftp://feedback.example/api/v1/feedback", "https://", "http://bad host/"}) {
    startRelayingTo(target);
    auto reply = post({{"Content-Type", std::string(formType)}}, "--form--");
    SCOPED_TRACE("case: " + target);
    expectFeedbackError(reply, 500, "network");
  }
}

// An empty FeedbackURL makes feedbackTarget give the built-in https address, while any other value
// is given back as it is.
TEST_F(Feedback, TheBuiltInEndpointIsAnHttpsURLWithTheFeedbackPath) {
  startRelayingTo("");
  const std::string target = feedbackTarget(*server);
  EXPECT_TRUE(target.starts_with("https://")) << target;
  EXPECT_TRUE(target.ends_with("/api/v1/feedback")) << target;
  startRelayingTo("http://127.0.0.1:1/other");
  EXPECT_EQ(feedbackTarget(*server), "http://127.0.0.1:1/other");
}

// Sends a form of `size` generated bytes: with its Content-Length, or in 64 KiB chunks.
void sendGeneratedForm(RawConnection& conn, const std::string& host, std::size_t size,
                       bool chunked) {
  // The request is written by hand so the test chooses its framing: a Content-Length header, or
  // chunked transfer encoding ended by a zero-size chunk.
  std::string head = "POST /__qb/feedback HTTP/1.1\r\nHost: " + host +
                     "\r\nX-QB-Token: " + std::string(token) +
                     "\r\nContent-Type: " + std::string(formType) + "\r\n";
  head += chunked ? "Transfer-Encoding: chunked\r\n\r\n"
                  : "Content-Length: " + std::to_string(size) + "\r\n\r\n";
  ASSERT_TRUE(conn.send(head));
  std::string piece;
  // Each piece holds up to 64 KiB, and bodyByte is indexed from the start of the whole body. The
  // endpoint therefore receives one unbroken generated sequence that bodyAsGenerated can confirm.
  for (std::size_t at = 0; at < size; at += piece.size()) {
    piece.clear();
    for (std::size_t i = at; i < std::min(size, at + 64 * 1024); ++i) piece += bodyByte(i);
    if (chunked) {
      char length[20];
      // Chunk sizes are hexadecimal, so a full 65536-byte piece is announced as "10000\r\n".
      const int n = std::snprintf(length, sizeof length, "%zx\r\n", piece.size());
      ASSERT_TRUE(conn.send(std::string(length, static_cast<std::size_t>(n)) + piece + "\r\n"));
    } else {
      ASSERT_TRUE(conn.send(piece));
    }
  }
  if (chunked) {
    ASSERT_TRUE(conn.send("0\r\n\r\n"));
  }
}

// Both framings must deliver exactly maxFeedbackBody bytes, unchanged as the generated sequence.
// The checks below put that limit at 13,631,488, which is 13 × 1,048,576.
TEST_F(Feedback, ABodyOfExactlyTheLimitIsRelayedWhole) {
  answer([](Request&, ResponseWriter& w) { w.write("received"); });
  for (const bool chunked : {false, true}) {
    // 13 MiB in and out again takes Wine some seconds, more on a busy machine.
    RawConnection conn(config.Port, 150s);
    ASSERT_TRUE(conn.connected());
    sendGeneratedForm(conn, server->host(), maxFeedbackBody, chunked);
    auto reply = conn.readReply();
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->status, 200) << "chunked: " << chunked;
    EXPECT_EQ(reply->body, "received");
    EXPECT_EQ(last().bodySize, 13'631'488u);
    EXPECT_TRUE(last().bodyAsGenerated);
    // Sent to the endpoint with its length, whatever way it came.
    EXPECT_EQ(last().headers.get("Content-Length"), "13631488");
  }
}

// 13,631,489 is maxFeedbackBody + 1. With a Content-Length, the header alone is refused; chunked,
// the excess is found while reading. Either way the reply is 413 too_large with Connection: close,
// the server closes the socket, and nothing reaches the endpoint.
TEST_F(Feedback, OneByteMoreIsRefusedAndEndsTheConnection) {
  answer([](Request&, ResponseWriter& w) { w.write("received"); });
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with Content-Length");
    RawConnection conn(config.Port, patience);
    ASSERT_TRUE(conn.connected());
    if (chunked) {
      sendGeneratedForm(conn, server->host(), maxFeedbackBody + 1, true);
    } else {
      // The announced length is enough; the body need not follow.
      ASSERT_TRUE(conn.send("POST /__qb/feedback HTTP/1.1\r\nHost: " + server->host() +
                            "\r\nX-QB-Token: " + std::string(token) + "\r\nContent-Type: " +
                            std::string(formType) + "\r\nContent-Length: 13631489\r\n\r\n"));
    }
    auto reply = conn.readReply();
    ASSERT_TRUE(reply) << reply.error().message;
    expectFeedbackError(*reply, 413, "too_large");
    EXPECT_EQ(reply->header("Connection"), "close");
    EXPECT_TRUE(conn.closedByServer());
  }
  EXPECT_EQ(requests(), 0u);
}

// Ten-minute limits on both the relay and the shutdown mean that a quick end proves the
// cancellation, not a timeout.
TEST_F(Feedback, ThePageGoingAwayCancelsTheExchange) {
  config.feedbackTimeout = 10min;
  config.http.shutdownGrace = 10min;
  startRelayingTo(config.FeedbackURL);
  answer(test::stallingHandler(stall));
  {
    RawConnection conn(config.Port);
    ASSERT_TRUE(conn.send("POST /__qb/feedback HTTP/1.1\r\nHost: " + server->host() +
                          "\r\nX-QB-Token: " + std::string(token) + "\r\nContent-Type: " +
                          std::string(formType) + "\r\nContent-Length: 8\r\n\r\n--form--"));
    // Waiting until the endpoint holds the request makes the page leave in the middle of the
    // exchange, when conn is closed at the end of this block.
    ASSERT_TRUE(stall.entered.wait());
  }
  // The relay no longer waits for the endpoint: with nothing else running, serving ends at once
  // although shutting down would wait ten minutes for a request in progress.
  server->Shutdown();
  EXPECT_TRUE(servingEnds(patience));
}

}  // namespace
}  // namespace qb::service
