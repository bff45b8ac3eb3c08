/*
 * Tests the Server router over a service started by ServiceTest. It covers Host checks, routing by
 * path prefix, the order of the file-access guards, what is answered on the event thread, the idle
 * watchdog and how the site is chosen. Most tests send real requests and read the status and body.
 * The event-thread test calls answerOnLoop directly with a hand-made Request and a
 * RecordingWriter.
 */
#include "service/server.h"

#include <gtest/gtest.h>

#include <array>

#include "support/recording_writer.h"
#include "support/service_fixture.h"

namespace qb::service {
namespace {

using test::RecordingWriter;
using test::ServiceTest;

class Router : public ServiceTest {
 protected:
  void SetUp() override { start(); }
};

TEST_F(Router, RefusesEveryOtherHost) {
  const std::string port = std::to_string(config.Port);
  for (const std::string& host :
       std::vector<std::string>{"localhost:" + port, "127.0.0.1", "127.0.0.1:" + port + "0",
                                "127.0.0.2:" + port, "[::1]:" + port, ""}) {
    auto reply =
        send("GET", "/__qb/control/hello", {{"Host", host}, {"X-QB-Secret", std::string(secret)}});
    EXPECT_EQ(reply.status, 403) << "case: " << host;
    EXPECT_EQ(reply.body, "forbidden\n") << "case: " << host;
    EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8") << "case: " << host;
    EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff") << "case: " << host;
  }
}

TEST_F(Router, RoutesByCaseSensitivePrefix) {
  // Each handler shows itself by how it refuses a request that carries nothing.
  struct Case {
    std::string method, target;
    int status;
    std::string body;
  };
  // No case carries a secret or token, so the status and body tell which handler was reached. The
  // prefix match keeps letter case: "/__qb/control" without a trailing slash goes to the
  // file-access API, while "/__QB" or "/__Qb" falls through to the proxy, which refuses POST and
  // DELETE.
  const auto cases = std::to_array<Case>({
      {"GET", "/__qb/control/hello", 403, "forbidden\n"},    // control: no secret
      {"GET", "/__qb/control/%68ello", 403, "forbidden\n"},  // decoded before routing
      {"GET", "/__qb/control", 401, "unknown session\n"},    // file-access API
      {"GET", "/__qb/session", 401, "unknown session\n"},
      {"POST", "/__qb", 405, "method not allowed\n"},  // proxy
      {"POST", "/__QB/control/hello", 405, "method not allowed\n"},
      {"POST", "/__Qb/session", 405, "method not allowed\n"},
      {"DELETE", "/index.html", 405, "method not allowed\n"},
  });
  for (const auto& c : cases) {
    auto reply = send(c.method, c.target);
    EXPECT_EQ(reply.status, c.status) << "case: " << c.method << " " << c.target;
    EXPECT_EQ(reply.body, c.body) << "case: " << c.method << " " << c.target;
  }
}

TEST_F(Router, FileAccessGuardsComeBeforeTheSession) {
  const std::string own = "http://" + server->host();
  struct Case {
    std::string name, value;
    int status;
  };
  // A request from another origin or site is refused with 403 before any session check; only the
  // service's own origin, or a same-origin fetch, reaches the session check and its 401 for a
  // missing token. Localhost on the same port and "null" count as other origins.
  const auto cases = std::to_array<Case>({
      {"Origin", "http://localhost:" + std::to_string(config.Port), 403},
      {"Origin", "http://127.0.0.1:1", 403},
      {"Origin", "null", 403},
      {"Origin", own, 401},
      {"Sec-Fetch-Site", "same-site", 403},
      {"Sec-Fetch-Site", "cross-site", 403},
      {"Sec-Fetch-Site", "none", 403},
      {"Sec-Fetch-Site", "same-origin", 401},
  });
  for (const auto& c : cases) {
    auto reply = send("GET", "/__qb/session", {{c.name, c.value}});
    EXPECT_EQ(reply.status, c.status) << "case: " << c.name << ": " << c.value;
  }
}


// No body: none of these requests reads one.
class EmptyBody : public BodyReader {
 public:
  // Always reports the end of the body, so a handler that reads gets nothing.
  Result<std::size_t> read(std::span<char>) override { return 0; }
};

// answerOnLoop returns true when it answered on the event thread. A status of 0 means nothing was
// written and the request is left for a worker: listing, writing, deleting, feedback and website
// pages.
TEST_F(Router, AnswersOnTheEventThreadOnlyWhatCannotBlock) {
  struct Case {
    std::string method, path;
    bool onLoop;
    int status;  // of the answer on the event thread
  };
  const auto cases = std::to_array<Case>({
      {"GET", "/__qb/control/hello", true, 403},  // no secret
      {"POST", "/__qb/control/session", true, 403},
      {"GET", "/__qb/session", true, 401},  // no session token
      {"POST", "/__qb/ping", true, 401},
      {"GET", "/__qb/stat", true, 401},
      {"GET", "/__qb/list", false, 0},
      {"GET", "/__qb/file", true, 401},  // a small file whose bytes are in memory
      {"PUT", "/__qb/file", false, 0},
      {"POST", "/__qb/delete", false, 0},
      {"POST", "/__qb/feedback", false, 0},
      {"GET", "/index.html", false, 0},
  });
  EmptyBody body;
  const auto request = [&](const std::string& method, const std::string& path,
                           const std::string& host) {
    Request r;
    r.method = method;
    // Target and path are the same, as these requests carry no query.
    r.target = r.path = path;
    r.host = host;
    r.body = &body;
    return r;
  };
  for (const auto& c : cases) {
    Request r = request(c.method, c.path, server->host());
    RecordingWriter w;
    EXPECT_EQ(server->answerOnLoop(r, w), c.onLoop) << "case: " << c.method << " " << c.path;
    EXPECT_EQ(w.status(), c.status) << "case: " << c.method << " " << c.path;
  }
  // Another Host is refused there and then, whatever the path.
  Request r = request("GET", "/index.html", "localhost");
  RecordingWriter w;
  EXPECT_TRUE(server->answerOnLoop(r, w));
  EXPECT_EQ(w.status(), 403);
}

class IdleWatchdog : public ServiceTest {
 protected:
  void SetUp() override {
    // A short period and idle time let the watchdog act within the test's waits. SetUp does not
    // call start, so each test can still change config before starting.
    config.watchdogPeriod = std::chrono::milliseconds(50);
    config.Idle = std::chrono::milliseconds(400);
  }
};

TEST_F(IdleWatchdog, EndsTheServiceWhenUnused) {
  start();
  EXPECT_TRUE(servingEnds(std::chrono::seconds(10)));
}

TEST_F(IdleWatchdog, ZeroIdleEndsAtTheFirstLook) {
  // With zero idle time the service ends at the watchdog's first check, without any request.
  config.Idle = std::chrono::nanoseconds(0);
  start();
  EXPECT_TRUE(servingEnds(std::chrono::seconds(10)));
}

TEST_F(IdleWatchdog, ControlRequestsKeepItAliveButRefusedAndPageRequestsDoNot) {
  config.Idle = std::chrono::seconds(1);
  start();
  // Accepted control requests, including unknown paths, postpone the idle exit.
  for (int i = 0; i < 8; ++i) {
    // Every other request goes to an unknown control path and gets 404, yet still counts as use.
    // After each one the service must stay up for another 100 ms.
    EXPECT_EQ(control("GET", i % 2 ? "/__qb/control/hello" : "/__qb/control/nothing").status,
              i % 2 ? 200 : 404);
    EXPECT_FALSE(servingEnds(std::chrono::milliseconds(100)));
  }
  // Requests refused at the secret, the session check or going to the website do not count.
  // The service may end while one of them is under way, so a missing reply is no failure here.
  auto refused = [this] {
    auto secret = trySend("GET", "/__qb/control/hello", {{"X-QB-Secret", "wrong"}});
    if (secret) {
      EXPECT_EQ(secret->status, 403);
    }
    auto session = trySend("GET", "/__qb/session");
    if (session) {
      EXPECT_EQ(session->status, 401);
    }
    trySend("GET", "/en/");
  };
  // Refused requests are sent in a loop for up to 10 seconds. If they counted as use, the service
  // would never go idle and the test would fail.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    refused();
    ended = servingEnds(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(ended);
}

// site() takes the site from SiteFunc when one is set and returns a value. An empty optional, like
// no function at all, falls back to the Site in the config.
TEST(ServerSite, CurrentSiteWinsUnlessItDoesNotParse) {
  struct Case {
    std::string name;
    std::function<std::optional<boost::urls::url>()> current;
    std::string_view expected;
  };
  const auto cases = std::to_array<Case>({
      {"no current site", nullptr, "https://start.example"},
      {"current site", [] { return std::optional(boost::urls::url("https://now.example")); },
       "https://now.example"},
      {"current site does not parse", [] { return std::optional<boost::urls::url>(); },
       "https://start.example"},
  });
  for (const auto& c : cases) {
    ServiceConfig config;
    config.Site = boost::urls::url("https://start.example");
    config.SiteFunc = c.current;
    // The config is moved into the Server, so each case builds its own.
    const Server server(std::move(config));
    EXPECT_EQ(server.site().buffer(), c.expected) << "case: " << c.name;
  }
}

}  // namespace
}  // namespace qb::service
