/*
 * Tests HttpClient against a local Endpoint whose handler decides each reply, often with a
 * Recorder that keeps what the server saw. send returns a reply whose status and headers are
 * available at once; its body is read afterwards with read or readBody. Errors name the method and
 * URL, then a reason such as "timed out" or "cancelled". The cases cover redirects handed back
 * unfollowed, exact request headers, body limits and cut bodies, abandoned replies, deadlines and
 * stop tokens, checkHttpRequest, content decoding, connection reuse, many threads and the reply
 * header limit.
 */
#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/ascii.h"
#include "service/http/http.h"
#include "support/endpoint.h"
#include "support/stalling_handler.h"

namespace qb::platform {
namespace {

using namespace std::chrono_literals;
using test::Endpoint;
using test::patience;
using test::Signal;

// What the endpoint saw of the requests it was sent.
class Recorder {
 public:
  // The fields are copies, so a Seen stays valid after the handler has returned.
  struct Seen {
    std::string method;
    std::string target;
    service::Headers headers;
    std::string body;
    std::stop_token connection;  // equal for requests that came on one connection
  };

  // The handler reads the body before it replies, up to 64 MiB, and a failed read leaves body
  // empty instead of dropping the record. The lock is held only for the push.
  void record(service::Request& r) {
    Seen seen{r.method, r.target, r.headers, {}, r.stop};
    auto body = service::readBody(*r.body, 64 * 1024 * 1024);
    if (body) seen.body = std::move(*body);
    std::lock_guard lock(mu_);
    seen_.push_back(std::move(seen));
  }

  // Returns a copy made under the lock, so the caller can inspect it while later requests are
  // still being recorded.
  std::vector<Seen> all() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  // With nothing recorded, returns an empty Seen, so a test sees empty fields instead of a crash.
  Seen last() {
    std::lock_guard lock(mu_);
    return seen_.empty() ? Seen{} : seen_.back();
  }

 private:
  std::mutex mu_;
  std::vector<Seen> seen_;
};

HttpRequest request(std::string method, std::string url) {
  HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  return r;
}

std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  // Position i gets (7i + i/251) mod 26: i=0 gives 'a', i=1 gives 'h', and i=251 gives 1758 mod 26
  // = 16, 'q'. The i/251 term breaks the 26-letter period, so a piece that is misplaced or dropped
  // shows up in a comparison.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return out;
}

TEST(HttpClient, HandsARedirectBackWithItsBody) {
  // Counts requests to /elsewhere. A count of 0 at the end shows that the 303 was followed for
  // neither GET nor POST.
  std::atomic<int> followed{0};
  Endpoint endpoint([&](service::Request& r, service::ResponseWriter& w) {
    if (r.path == "/elsewhere") {
      ++followed;
      w.write("followed");
      return;
    }
    w.headers().set("Location", "/elsewhere");
    w.headers().set("Content-Type", "text/plain");
    w.writeHeader(303);
    w.write("see other");
  });
  const HttpClient client;
  for (const std::string method : {"GET", "POST"}) {
    auto reply = client.send(request(method, endpoint.url("/form")));
    ASSERT_TRUE(reply) << method << ": " << reply.error().message;
    EXPECT_EQ(reply->status(), 303) << method;
    EXPECT_EQ(reply->headers().get("Location"), "/elsewhere") << method;
    auto body = reply->readBody(1024);
    ASSERT_TRUE(body) << method << ": " << body.error().message;
    EXPECT_EQ(*body, "see other") << method;
  }
  EXPECT_EQ(followed, 0);
}

TEST(HttpClient, SendsExactlyTheGivenHeadersAndTheBodyWithItsLength) {
  Recorder recorder;
  Endpoint endpoint([&](service::Request& r, service::ResponseWriter& w) {
    recorder.record(r);
    w.write("ok");
  });
  struct Case {
    std::string method, body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string contentLength;  // "" for none
  };
  const auto cases = std::to_array<Case>({
      {"GET", "", {{"X-One", "1"}}, ""},
      {"POST",
       "a=b&c",
       {{"Content-Type", "multipart/form-data; boundary=\"x y\""},
        {"Origin", "https://site.example:8443"},
        {"User-Agent", "Agent/1.0 (page)"}},
       "5"},
      {"POST", "", {}, "0"},
      {"PUT", std::string(200 * 1024, 'p'), {{"X-Two", "a  b"}}, "204800"},
      {"DELETE", "", {{"Accept", "text/html"}}, ""},
  });
  // What HTTP itself needs, which the client may add.
  const std::set<std::string> transport = {"host", "content-length", "connection"};
  const HttpClient client;
  for (const auto& c : cases) {
    auto out = request(c.method, endpoint.url("/seen?q=1"));
    for (const auto& [name, value] : c.headers) out.headers.add(name, value);
    out.body = c.body;
    auto reply = client.send(std::move(out));
    ASSERT_TRUE(reply) << "case: " << c.method << " " << reply.error().message;
    // Draining the body completes the exchange. The handler records before it replies, so the last
    // record belongs to this request.
    ASSERT_TRUE(reply->readBody(1024));

    const auto seen = recorder.last();
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.target, "/seen?q=1");
    EXPECT_EQ(seen.body, c.body) << "case: " << c.method;
    // An empty contentLength means no field: a GET or DELETE without a body carries none, while a
    // POST with an empty body sends "0".
    EXPECT_EQ(seen.headers.get("Content-Length"), c.contentLength) << "case: " << c.method;
    // Every field name seen goes in lower case, then the given names and the transport names come
    // out; anything left was added by the client. Lower case is used because field names match
    // regardless of case.
    std::set<std::string> extra;
    for (const auto& [name, value] : seen.headers) {
      extra.insert(base::toLowerAscii(name));
    }
    for (const auto& [name, value] : c.headers) {
      EXPECT_EQ(seen.headers.get(name), value) << "case: " << c.method << " " << name;
      extra.erase(base::toLowerAscii(name));
    }
    for (const auto& name : transport) extra.erase(name);
    EXPECT_TRUE(extra.empty()) << "case: " << c.method << ": the client added " << *extra.begin();
  }
}

TEST(HttpClient, KeepsReplyFieldNamesAsReceivedAndFindsThemInAnyCase) {
  Endpoint endpoint([&](service::Request&, service::ResponseWriter& w) {
    // Two fields that differ only in case. Both must arrive in order with their own spelling, and
    // get returns the first.
    w.headers().add("X-Mixed-Case", "one");
    w.headers().add("x-mixed-case", "two");
    w.write("ok");
  });
  auto reply = HttpClient().send(request("GET", endpoint.url("/")));
  ASSERT_TRUE(reply) << reply.error().message;
  std::vector<std::pair<std::string, std::string>> mixed;
  for (const auto& field : reply->headers()) {
    if (field.first == "X-Mixed-Case" || field.first == "x-mixed-case") mixed.push_back(field);
  }
  const std::vector<std::pair<std::string, std::string>> expected = {{"X-Mixed-Case", "one"},
                                                                     {"x-mixed-case", "two"}};
  EXPECT_EQ(mixed, expected);
  EXPECT_EQ(reply->headers().get("X-MIXED-CASE"), "one");
}

TEST(HttpClient, ReadBodyStopsAtItsLimit) {
  const std::string body = pattern(100 * 1024);
  Endpoint endpoint([&](service::Request&, service::ResponseWriter& w) { w.write(body); });
  auto reply = HttpClient().send(request("GET", endpoint.url("/")));
  ASSERT_TRUE(reply) << reply.error().message;
  // The limit is 65536 of 102400 bytes. readBody succeeds with exactly the first 65536 rather than
  // failing.
  auto kept = reply->readBody(65536);
  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_EQ(*kept, body.substr(0, 65536));
}

TEST(HttpClient, ABodyCutShortOfItsLengthIsAnError) {
  // The endpoint announces more than it sends; the server then closes the connection.
  Endpoint endpoint([&](service::Request&, service::ResponseWriter& w) {
    w.headers().set("Content-Length", "100000");
    w.write("only a part");
  });
  auto reply = HttpClient().send(request("GET", endpoint.url("/")));
  ASSERT_TRUE(reply) << reply.error().message;
  auto body = reply->readBody(1024 * 1024);
  ASSERT_FALSE(body);
  // The error names the method and URL as send's errors do, although it arises while the body is
  // read.
  EXPECT_TRUE(body.error().message.starts_with("GET " + endpoint.url("/") + ": "))
      << body.error().message;
}

TEST(HttpClient, ACallerThatStopsReadingEndsTheExchangeAndTheClientGoesOn) {
  // 16 MiB goes out in 64 KiB pieces, far more than can be buffered, so the handler is still
  // writing when the reply is dropped.
  constexpr std::size_t bigSize = 16 * 1024 * 1024;
  const std::string piece = pattern(64 * 1024);
  Signal writeFailed;
  Endpoint endpoint([&](service::Request& r, service::ResponseWriter& w) {
    if (r.path == "/small") {
      w.write("small");
      return;
    }
    w.headers().set("Content-Length", std::to_string(bigSize));
    for (std::size_t sent = 0; sent < bigSize; sent += piece.size()) {
      // A failed write raises writeFailed, which is how the test learns that the client closed the
      // connection.
      if (!w.write(piece)) return writeFailed.raise();
    }
  });
  const HttpClient client;
  {
    auto reply = client.send(request("GET", endpoint.url("/big")));
    ASSERT_TRUE(reply) << reply.error().message;
    std::array<char, 1000> start;
    auto n = reply->read(start);
    ASSERT_TRUE(n) << n.error().message;
    ASSERT_GT(*n, 0u);
    EXPECT_EQ(std::string_view(start.data(), *n), std::string_view(piece).substr(0, *n));
  }
  // The connection went with the reply, so the endpoint could not write the rest.
  EXPECT_TRUE(writeFailed.wait());
  // The same client must still serve the next exchange after the abandoned one.
  auto next = client.send(request("GET", endpoint.url("/small")));
  ASSERT_TRUE(next) << next.error().message;
  auto body = next->readBody(100);
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ(*body, "small");
}

// A reply whose header, or whose body, does not arrive: the one in `path`.
struct Stall {
  std::string name, path;
};
const auto stalls =
    std::to_array<Stall>({{"before the header", "/no-header"}, {"in the body", "/half-body"}});

// Stalls as the path says until the client goes away or the test ends.
service::Handler stallingAsThePathSays(test::StallSignals& signals) {
  // Only /half-body writes before stalling. /no-header writes nothing, so it stalls before any
  // header goes out.
  return test::stallingHandler(signals, [](service::Request& r, service::ResponseWriter& w) {
    if (r.path == "/half-body") {
      // Past what the server holds back, so that the header and these bytes go out now.
      w.headers().set("Content-Length", std::to_string(256 * 1024));
      w.write(std::string(128 * 1024, 'h'));
    }
  });
}

// Sends a GET for `path` and reads its body; the error that ends it.
std::string failureOf(const HttpClient& client, const std::string& url, std::stop_token stop) {
  // Returns the message of whichever step fails, send or readBody. A success becomes text that can
  // never equal an expected error, so a mismatch shows how many bytes arrived.
  auto out = request("GET", url);
  out.stop = std::move(stop);
  auto reply = client.send(std::move(out));
  if (!reply) return reply.error().message;
  auto body = reply->readBody(1024 * 1024);
  return body ? "no error: " + std::to_string(body->size()) + " bytes" : body.error().message;
}

TEST(HttpClient, TheDeadlineEndsTheWholeExchange) {
  for (const auto& stall : stalls) {
    test::StallSignals signals;
    Endpoint endpoint(stallingAsThePathSays(signals));
    // 500ms covers the whole exchange. In the /half-body case the header arrives in time, and the
    // failure must still come while the body is read.
    const HttpClient client({.timeout = 500ms});
    const std::string url = endpoint.url(stall.path);
    EXPECT_EQ(failureOf(client, url, {}), "GET " + url + ": timed out") << "case: " << stall.name;
    // Waiting on left shows that the timeout also closed the connection, not just the call.
    EXPECT_TRUE(signals.left.wait()) << "case: " << stall.name << ": the connection stayed open";
    signals.release.raise();
  }
}

TEST(HttpClient, AStopRequestCancelsTheExchange) {
  for (const auto& stall : stalls) {
    test::StallSignals signals;
    Endpoint endpoint(stallingAsThePathSays(signals));
    // A 10-minute timeout cannot fire during the test, so only the stop request can end the
    // exchange.
    const HttpClient client({.timeout = 10min});
    std::stop_source stop;
    // The stop is requested only once the handler has entered, so the cancel lands in the middle
    // of the exchange.
    std::thread canceller([&] {
      if (signals.entered.wait()) stop.request_stop();
    });
    const std::string url = endpoint.url(stall.path);
    EXPECT_EQ(failureOf(client, url, stop.get_token()), "GET " + url + ": cancelled")
        << "case: " << stall.name;
    canceller.join();
    signals.release.raise();
  }
}

TEST(HttpClient, AnExchangeStoppedBeforeItBeginsSendsNothing) {
  Recorder recorder;
  Endpoint endpoint([&](service::Request& r, service::ResponseWriter&) { recorder.record(r); });
  std::stop_source stop;
  // The token is already stopped before send, so send must fail with "cancelled" and the recorder
  // must see no request at all.
  stop.request_stop();
  auto out = request("GET", endpoint.url("/"));
  out.stop = stop.get_token();
  auto reply = HttpClient().send(std::move(out));
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().message.ends_with(": cancelled")) << reply.error().message;
  EXPECT_TRUE(recorder.all().empty());
}

TEST(HttpClient, AClosedPortIsATransportFailure) {
  // closedPort supplies a local port with nothing listening. The failure must name the request and
  // must not be reported as a timeout.
  const std::string url = "http://127.0.0.1:" + std::to_string(test::closedPort()) + "/";
  auto reply = HttpClient().send(request("POST", url));
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().message.starts_with("POST " + url + ": ")) << reply.error().message;
  EXPECT_FALSE(reply.error().message.ends_with("timed out")) << reply.error().message;
}

TEST(HttpClient, RefusesARequestItCannotSend) {
  struct Case {
    std::string method, url, headerName, headerValue;
  };
  // Each case breaks one rule: the URL is not absolute HTTP(S), has no host, has a port past 65535
  // or contains a space; the method is empty or holds a space; the field name has a space; or the
  // value holds CR LF or a NUL. Both checkHttpRequest and send must refuse it.
  const auto cases = std::to_array<Case>({
      {"GET", "not a url", "X", "1"},
      {"GET", "/relative/path", "X", "1"},
      {"GET", "ftp://host.example/file", "X", "1"},
      {"GET", "http://", "X", "1"},
      {"GET", "https:///no-host", "X", "1"},
      {"GET", "http://host.example:99999/", "X", "1"},
      {"GET", "http://host example/", "X", "1"},
      {"GET", "http://host.example/a b", "X", "1"},
      {"GET POST", "http://host.example/", "X", "1"},
      {"", "http://host.example/", "X", "1"},
      {"GET", "http://host.example/", "Bad Name", "1"},
      {"GET", "http://host.example/", "X", "one\r\nInjected: yes"},
      {"GET", "http://host.example/", "X", std::string("nul\0", 4)},
  });
  const HttpClient client;
  for (const auto& c : cases) {
    auto out = request(c.method, c.url);
    out.headers.add(c.headerName, c.headerValue);
    EXPECT_FALSE(checkHttpRequest(out)) << "case: " << c.method << " " << c.url;
    EXPECT_FALSE(client.send(std::move(out))) << "case: " << c.method << " " << c.url;
  }
  // Accepted: an upper-case scheme and host with a fragment, an IPv4 host, a bracketed IPv6 host,
  // and user info, each with the method PATCH.
  for (const std::string url : {"HTTPS://Host.Example:8443/p?q#f", "http://127.0.0.1/",
                                "http://[::1]:80", "http://user@host.example/"}) {
    EXPECT_TRUE(checkHttpRequest(request("PATCH", url))) << "case: " << url;
  }
}

TEST(HttpClient, DecodesContentCodingOnlyWhereAsked) {
  const std::string text = pattern(150 * 1000);  // more than one stored block
  Recorder recorder;
  Endpoint endpoint([&](service::Request& r, service::ResponseWriter& w) {
    recorder.record(r);
    // The handler codes the reply when the request offers gzip, and always on /always.
    if (r.path == "/always" || r.headers.get("Accept-Encoding").find("gzip") != std::string::npos) {
      w.headers().set("Content-Encoding", "gzip");
      w.write(test::gzipStored(text));
      return;
    }
    w.write(text);
  });
  const HttpClient client;

  auto asked = request("GET", endpoint.url("/offered"));
  asked.decompress = true;
  asked.headers.add("Accept-Encoding", "identity");  // replaced by the client's own offer
  auto decoded = client.send(std::move(asked));
  ASSERT_TRUE(decoded) << decoded.error().message;
  auto body = decoded->readBody(1024 * 1024);
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ(*body, text);
  // A decoded reply loses Content-Encoding, since its body is no longer coded.
  EXPECT_FALSE(decoded->headers().has("Content-Encoding"));
  const std::string offered(recorder.last().headers.get("Accept-Encoding"));
  if (client.decompresses()) {
    EXPECT_NE(offered.find("gzip"), std::string::npos) << offered;
  } else {
    // A system that cannot decode offers nothing, so the reply comes uncoded.
    EXPECT_FALSE(recorder.last().headers.has("Accept-Encoding")) << offered;
  }

  // Without decompress, the client offers no coding and hands back the coded bytes unchanged,
  // together with their header.
  auto raw = client.send(request("GET", endpoint.url("/always")));
  ASSERT_TRUE(raw) << raw.error().message;
  EXPECT_FALSE(recorder.last().headers.has("Accept-Encoding"));
  EXPECT_EQ(raw->headers().get("Content-Encoding"), "gzip");
  auto coded = raw->readBody(1024 * 1024);
  ASSERT_TRUE(coded) << coded.error().message;
  EXPECT_EQ(*coded, test::gzipStored(text));
}

TEST(HttpClient, ReusesAConnectionForTheNextExchange) {
  Recorder recorder;
  Endpoint endpoint([&](service::Request& r, service::ResponseWriter& w) {
    recorder.record(r);
    w.write("ok");
  });
  const HttpClient client;
  for (int i = 0; i < 2; ++i) {
    auto reply = client.send(request("GET", endpoint.url("/")));
    ASSERT_TRUE(reply) << reply.error().message;
    ASSERT_TRUE(reply->readBody(100));
  }
  const auto seen = recorder.all();
  ASSERT_EQ(seen.size(), 2u);
  // Stop tokens from one connection compare equal, so equal tokens mean the second request reused
  // the first one's connection.
  EXPECT_TRUE(seen[0].connection == seen[1].connection);
}

TEST(HttpClient, ServesExchangesFromManyThreadsAtOnce) {
  Endpoint endpoint(
      [&](service::Request& r, service::ResponseWriter& w) { w.write(r.path + pattern(5000)); });
  const HttpClient client;
  std::atomic<int> right{0};
  std::vector<std::thread> threads;
  // 8 threads send 5 requests each through one client. Each body starts with its own path, so a
  // reply delivered to the wrong request does not count, and all 40 must be right.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        const std::string path = "/" + std::to_string(t) + "/" + std::to_string(i);
        auto reply = client.send(request("GET", endpoint.url(path)));
        // A failed send or body read just goes uncounted; the final total reveals it.
        if (!reply) continue;
        auto body = reply->readBody(1024 * 1024);
        if (body && *body == path + pattern(5000)) ++right;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(right, 40);
}

TEST(HttpClient, RefusesAReplyHeaderPastItsLimit) {
  // Many short fields: WinHTTP under Wine cuts a single field past about 1,460 bytes short.
  Endpoint endpoint([&](service::Request&, service::ResponseWriter& w) {
    // 20 fields of about 410 bytes each make over 8 KB of header, past the limit of 4096 but
    // within 16384.
    for (int i = 0; i < 20; ++i)
      w.headers().add("X-Big-" + std::to_string(i), std::string(400, 'b'));
    w.write("ok");
  });
  EXPECT_FALSE(HttpClient({.headerLimit = 4096}).send(request("GET", endpoint.url("/"))));
  EXPECT_TRUE(HttpClient({.headerLimit = 16384}).send(request("GET", endpoint.url("/"))));
}

}  // namespace
}  // namespace qb::platform
