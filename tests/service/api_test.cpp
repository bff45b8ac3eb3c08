// The file-access API over real loopback connections: its guards, its routes and its limits.

#include <gtest/gtest.h>

#include <array>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "platform/folder.h"
#include "service/routes.h"
#include "settings/version.h"
#include "support/file_links.h"
#include "support/no_wait.h"
#include "support/raw_http.h"
#include "support/recording_writer.h"
#include "support/service_fixture.h"
#include "support/temp_dir.h"

namespace qb::service {
namespace {

namespace fs = std::filesystem;

using test::contentOf;
using test::RecordingWriter;

// Percent-encodes a query value, "+" and "/" included.
std::string escape(std::string_view text) {
  // Every byte except ASCII letters, digits and "-._~" becomes "%" plus two upper-case hex digits,
  // so "a+b" is sent as "a%2Bb" and "x/y" as "x%2Fy"; the receiving side must decode it back to
  // the same text.
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // The cast keeps bytes of 0x80 and above from reaching `std::isalnum` as negative values and
    // from sign-extending in the shift below.
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      // High nibble first, then low: '+' is 0x2B, giving hex[2] and hex[0xB], so "%2B".
      out += hex[byte >> 4];
      out += hex[byte & 0xF];
    }
  }
  return out;
}

class Api : public test::ServiceTest {
 protected:
  void SetUp() override {
    // Deletes in these tests are permanent rather than moved to a trash; the flag is set before
    // `start()` brings the service up.
    config.PermanentDelete = true;
    start();
    left = dir.folder("left");
    right = dir.folder("right");
    // Every test starts with a folders session over two empty folders; tests that call
    // `openSession` again overwrite `token`, and later `call`s then use that session.
    token = openSession(left, right);
  }

  // One API request with the session's token; `side` and `path` go into the query when set.
  test::RawReply call(const std::string& method, const std::string& route,
                      const std::string& side = "", const std::optional<std::string>& path = {},
                      const std::string& body = "",
                      std::map<std::string, std::string> headers = {}) {
    // The query always puts `side` before `path`. A present but empty `path` still sends "path=",
    // which names the compared item itself and differs from leaving `path` out.
    std::string target = route;
    std::string query;
    if (!side.empty()) query += "side=" + escape(side);
    if (path) query += (query.empty() ? "" : "&") + ("path=" + escape(*path));
    if (!query.empty()) target += "?" + query;
    // The session's token is added only when the caller has not set one, so a case can send a
    // wrong token. `headers` is taken by value so this insertion stays local.
    if (!headers.contains("X-QB-Token")) headers["X-QB-Token"] = token;
    return send(method, target, headers, body);
  }

  test::TempDir dir;
  std::string left, right, token;
};

TEST_F(Api, GuardsRefuseOtherOriginsSitesAndUnknownSessions) {
  // The only accepted Origin is this exact host string. "localhost" with the same port is still
  // refused below.
  const std::string own = "http://" + server->host();
  const std::string port = std::to_string(config.Port);
  struct Case {
    std::string name;
    std::map<std::string, std::string> headers;  // the session's token is added unless set
    int status;
  };
  // The last case pairs a refused Origin with a bad token and expects 403, so the origin check
  // runs before the session lookup.
  const auto cases = std::to_array<Case>({
      {"no Origin, no Sec-Fetch-Site", {}, 200},
      {"own origin", {{"Origin", own}}, 200},
      {"same-origin fetch", {{"Sec-Fetch-Site", "same-origin"}}, 200},
      {"localhost", {{"Origin", "http://localhost:" + port}}, 403},
      {"other port", {{"Origin", "http://127.0.0.1:1"}}, 403},
      {"null origin", {{"Origin", "null"}}, 403},
      {"same-site", {{"Sec-Fetch-Site", "same-site"}}, 403},
      {"cross-site", {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"typed address", {{"Sec-Fetch-Site", "none"}}, 403},
      {"unknown token", {{"X-QB-Token", std::string(64, '0')}}, 401},
      {"forbidden before the token", {{"Origin", "null"}, {"X-QB-Token", "x"}}, 403},
  });
  for (const auto& c : cases) {
    auto reply = call("GET", "/__qb/session", "", {}, "", c.headers);
    EXPECT_EQ(reply.status, c.status) << "case: " << c.name;
    // Each refusal has a fixed text body; successful replies are checked for status only.
    if (c.status == 403) {
      EXPECT_EQ(reply.body, "forbidden\n") << "case: " << c.name;
    } else if (c.status == 401) {
      EXPECT_EQ(reply.body, "unknown session\n") << "case: " << c.name;
    }
  }
  // Without a token, and so a preflight: there is no cross-origin support.
  for (const std::string method : {"GET", "OPTIONS"}) {
    auto reply = send(method, "/__qb/stat?side=left");
    EXPECT_EQ(reply.status, 401) << method;
    EXPECT_EQ(reply.body, "unknown session\n") << method;
  }
}

TEST_F(Api, RoutesAreChosenByPathAndMethodAfterThePathIsResolved) {
  struct Case {
    std::string method, route, side;
    int status;
    std::string body;
  };
  // Matching is exact. "Left" is not a side (400), "get" is not a method (404), and a POST to stat
  // without a side gets 400 rather than 404 because the path is resolved before any route is
  // picked.
  const auto cases = std::to_array<Case>({
      {"POST", "/__qb/ping", "", 204, ""},
      {"GET", "/__qb/ping", "", 404, "404 page not found\n"},
      {"POST", "/__qb/session", "", 404, "404 page not found\n"},
      {"POST", "/__qb/stat", "", 400, "bad path\n"},  // resolved before routing
      {"POST", "/__qb/stat", "left", 404, "404 page not found\n"},
      {"GET", "/__qb/nothing", "left", 404, "404 page not found\n"},
      {"GET", "/__qb/stat", "Left", 400, "bad path\n"},
      {"get", "/__qb/stat", "left", 404, "404 page not found\n"},
  });
  for (const auto& c : cases) {
    auto reply = call(c.method, c.route, c.side);
    EXPECT_EQ(reply.status, c.status) << "case: " << c.method << " " << c.route << " " << c.side;
    EXPECT_EQ(reply.body, c.body) << "case: " << c.method << " " << c.route << " " << c.side;
  }
}

TEST_F(Api, SessionDescriptionNamesBothItems) {
  auto reply = call("GET", "/__qb/session");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8");
  // The whole body is compared, so the key order (kind, left, right, tool, version), the folder
  // base names and the trailing newline are all fixed.
  EXPECT_EQ(reply.body, R"({"kind":"folders","left":{"name":"left"},"right":{"name":"right"},)"
                        R"("tool":"code","version":")" +
                            std::string(qb::version) + "\"}\n");
}

TEST_F(Api, StatListReadWriteMkdirAndDelete) {
  std::ofstream(fs::path(left) / "b", std::ios::binary) << "bb";
  // Not "B": Windows names ignore letter case.
  std::ofstream(fs::path(left) / "C", std::ios::binary) << "C";
  std::ofstream(fs::path(left) / "a", std::ios::binary) << "a";
  fs::create_directory(fs::path(left) / "sub");

  // An empty path lists the compared folder itself.
  auto listed = call("GET", "/__qb/list", "left", "");
  ASSERT_EQ(listed.status, 200) << listed.body;
  const auto entries = boost::json::parse(listed.body).as_array();
  ASSERT_EQ(entries.size(), 4u);
  // The order is byte order, not case-folded: "C" is 0x43 and "a" is 0x61, so "C" comes before "a"
  // and "b".
  EXPECT_EQ(entries[0].at("name"), "C");
  EXPECT_EQ(entries[1].at("name"), "a");
  EXPECT_EQ(entries[2].at("name"), "b");
  EXPECT_EQ(entries[3].at("name"), "sub");
  EXPECT_EQ(entries[3].at("dir"), true);
  // An empty folder lists as an empty JSON array with a newline.
  EXPECT_EQ(call("GET", "/__qb/list", "right").body, "[]\n");

  auto stat = call("GET", "/__qb/stat", "left", "b");
  ASSERT_EQ(stat.status, 200) << stat.body;
  const auto entry = boost::json::parse(stat.body).as_object();
  EXPECT_EQ(entry.at("name"), "b");
  EXPECT_EQ(entry.at("dir"), false);
  EXPECT_EQ(entry.at("size"), 2);
  // Checking a prefix fixes the key order name, dir, size, mtime while leaving the changing mtime
  // value unchecked.
  EXPECT_EQ(stat.body.find(R"({"name":"b","dir":false,"size":2,"mtime":)"), 0u) << stat.body;

  auto read = call("GET", "/__qb/file", "left", "b");
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(read.body, "bb");
  EXPECT_EQ(read.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(read.header("Cache-Control"), "no-store");
  EXPECT_EQ(read.header("Content-Length"), "2");
  // The read reports the same modification time as the stat, as a plain integer in a header.
  EXPECT_EQ(read.header("X-QB-Mtime"), std::to_string(entry.at("mtime").as_int64()));

  // The parent folders x and y do not exist yet; the PUT creates them, and the reply describes the
  // written file, whose 11 bytes are the length of "new content".
  auto written = call("PUT", "/__qb/file", "right", "x/y/z.txt", "new content");
  ASSERT_EQ(written.status, 200) << written.body;
  EXPECT_EQ(written.body.find(R"({"name":"z.txt","dir":false,"size":11,)"), 0u) << written.body;
  EXPECT_EQ(contentOf((fs::path(right) / "x" / "y" / "z.txt").string()), "new content");

  // Intermediate folders are created, and asking again for an existing folder still answers 204.
  EXPECT_EQ(call("POST", "/__qb/mkdir", "right", "m/n").status, 204);
  EXPECT_TRUE(fs::is_directory(fs::path(right) / "m" / "n"));
  EXPECT_EQ(call("POST", "/__qb/mkdir", "right", "m/n").status, 204);  // already there
  EXPECT_EQ(call("POST", "/__qb/mkdir", "left", "b").status, 500);     // a file in the way

  // Deleting the folder "x" also removes the z.txt written inside it above.
  EXPECT_EQ(call("POST", "/__qb/delete", "right", "x").status, 204);
  EXPECT_FALSE(fs::exists(fs::path(right) / "x"));
}

TEST_F(Api, RefusalsAndFileSystemErrors) {
  std::ofstream(fs::path(left) / "a+b", std::ios::binary) << "plus";
  struct Case {
    std::string method, route, side, path;
    int status;
    std::string body;  // "" when the system's text is not fixed
  };
  // The first three cases aim at the compared folder itself through an empty path. "a/../b" is
  // refused outright rather than normalized.
  const auto cases = std::to_array<Case>({
      {"GET", "/__qb/file", "left", "", 404, "file does not exist\n"},
      {"PUT", "/__qb/file", "left", "", 409, "is a folder\n"},
      {"POST", "/__qb/delete", "left", "", 400, "cannot delete the compared item\n"},
      {"POST", "/__qb/delete", "left", "missing", 404, ""},
      {"GET", "/__qb/stat", "left", "missing", 404, ""},
      {"GET", "/__qb/list", "left", "missing", 404, ""},
      {"GET", "/__qb/file", "left", "missing", 404, ""},
      {"GET", "/__qb/stat", "left", "a/../b", 400, "bad path\n"},
      {"GET", "/__qb/stat", "left", "a+b", 200, ""},  // sent escaped, arrives with its plus
  });
  for (const auto& c : cases) {
    auto reply = call(c.method, c.route, c.side, c.path);
    EXPECT_EQ(reply.status, c.status) << "case: " << c.method << " " << c.route << " " << c.path;
    // Only fixed texts are compared; error texts that come from the system vary.
    if (!c.body.empty()) {
      EXPECT_EQ(reply.body, c.body) << "case: " << c.method << " " << c.route << " " << c.path;
    }
  }
  // A bare plus in the query is a space.
  EXPECT_EQ(send("GET", "/__qb/stat?side=left&path=a+b", {{"X-QB-Token", token}}).status, 404);
}

TEST_F(Api, FilesSessionReachesOnlyItsTwoFiles) {
  const std::string a = dir.file("a.txt", "left text");
  const std::string b = dir.file("b.txt", "right text");
  // The token is replaced, so every `call` below uses the session over the two files.
  token = openSession(a, b);
  // In a files session the empty path is the file itself, so this PUT overwrites a.txt in place.
  auto written = call("PUT", "/__qb/file", "left", "", "changed");
  ASSERT_EQ(written.status, 200) << written.body;
  EXPECT_EQ(contentOf(a), "changed");
  EXPECT_EQ(call("POST", "/__qb/delete", "left", "").status, 400);
  // Any non-empty path is refused as a bad path, because a files session has nothing beneath its
  // file.
  EXPECT_EQ(call("POST", "/__qb/delete", "left", "x").body, "bad path\n");
  EXPECT_EQ(call("GET", "/__qb/file", "right", "").body, "right text");
}

// No body: none of the requests given straight to a handler here reads one.
class EmptyBody : public BodyReader {
 public:
  // Reports the end of the body at once by returning zero bytes.
  Result<std::size_t> read(std::span<char>) override { return 0; }
};

// Makes every step asked not to wait say it would, while it lives.
struct NoWaitRefused {
  // Turns a process-wide test switch on and back off at scope end; copying is disabled so that it
  // is turned off only once.
  NoWaitRefused() { platform::refuseNoWaitStepsForTests(true); }
  ~NoWaitRefused() { platform::refuseNoWaitStepsForTests(false); }
  NoWaitRefused(const NoWaitRefused&) = delete;
  NoWaitRefused& operator=(const NoWaitRefused&) = delete;
};

// The event loop's answers: a stat, or a small file whose bytes are in memory, is answered
// there, through the same checks as on a worker; anything that would wait goes to a worker.
class ApiOnLoop : public Api {
 protected:
  void SetUp() override {
    Api::SetUp();
    // "b" is written before asking whether reads can be answered from memory, so the probe can
    // look at a real file.
    std::ofstream(fs::path(left) / "b", std::ios::binary) << "bb";
    cached = test::readsAnswerFromMemory(left, "b");
  }

  // The request the server gives the router for GET `route` with the side and the path.
  Request request(const std::string& route, const std::string& side, const std::string& path,
                  const std::map<std::string, std::string>& headers = {}) {
    Request r;
    r.method = "GET";
    r.path = route;
    // Side and path are always both present, even when empty, like the query `call` builds when
    // both are set.
    r.rawQuery = "side=" + escape(side) + "&path=" + escape(path);
    r.target = r.path + "?" + r.rawQuery;
    r.host = server->host();
    // The token is added first unless the caller supplies one; the caller's headers are then added
    // as given.
    if (!headers.contains("X-QB-Token")) r.headers.add("X-QB-Token", token);
    for (const auto& [name, value] : headers) r.headers.add(name, value);
    // The request keeps a pointer to `body_`, so the fixture must outlive any request built here.
    r.body = &body_;
    return r;
  }

 private:
  EmptyBody body_;

 protected:
  // Whether the steps of a read can answer from memory here (never on Windows).
  bool cached = false;
};

TEST_F(ApiOnLoop, ASmallFileInMemoryIsReadThereAndALargerOneOnAWorker) {
  // 65,537 bytes, one past 64 KiB, so the loop declines this file and leaves it to a worker.
  const std::string large(64 * 1024 + 1, 'x');
  std::ofstream(fs::path(left) / "large", std::ios::binary) << large;
  // Read once on a worker: the names and the bytes are in memory afterwards.
  Request warm = request("/__qb/file", "left", "b");
  RecordingWriter worker;
  // `api` answers the request as a worker would, which leaves the names and bytes in memory for
  // the loop's attempt below.
  api(*server, warm, worker);
  ASSERT_EQ(worker.status(), 200);

  Request r = request("/__qb/file", "left", "b");
  RecordingWriter w;
  if (!cached) {
    // No open that refuses to wait (Windows), or none for this file system: a worker reads it.
    EXPECT_FALSE(server->answerOnLoop(r, w));
    EXPECT_EQ(w.status(), 0);
  } else {
    // Answered on the loop, the reply must carry the same headers as the worker's reply for the
    // same file.
    EXPECT_TRUE(server->answerOnLoop(r, w));
    EXPECT_EQ(w.status(), 200);
    EXPECT_EQ(w.body(), "bb");
    for (const std::string name :
         {"Content-Type", "Cache-Control", "Content-Length", "X-QB-Mtime"}) {
      EXPECT_EQ(w.header().get(name), worker.header().get(name)) << name;
    }
    EXPECT_EQ(w.header().get("Content-Length"), "2");
  }

  Request big = request("/__qb/file", "left", "large");
  RecordingWriter none;
  // Declining must leave the writer untouched (status 0), so the worker can still write a complete
  // reply.
  EXPECT_FALSE(server->answerOnLoop(big, none));
  EXPECT_EQ(none.status(), 0);
  // Over a connection the two arrive whole, whichever thread read them.
  EXPECT_EQ(call("GET", "/__qb/file", "left", "b").body, "bb");
  auto read = call("GET", "/__qb/file", "left", "large");
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(read.body, large);
}

TEST_F(ApiOnLoop, AStepThatWouldWaitSendsTheRequestToAWorkerWithNothingWritten) {
  NoWaitRefused refused;
  for (const std::string route : {"/__qb/file", "/__qb/stat"}) {
    Request r = request(route, "left", "b");
    RecordingWriter w;
    // With the no-wait steps refused, both routes are declined with nothing written, yet the same
    // request over a connection still gets 200.
    EXPECT_FALSE(server->answerOnLoop(r, w)) << route;
    EXPECT_EQ(w.status(), 0) << route;
    EXPECT_TRUE(w.body().empty()) << route;
    EXPECT_EQ(call("GET", route, "left", "b").status, 200) << route;
  }
  EXPECT_EQ(call("GET", "/__qb/file", "left", "b").body, "bb");
}

TEST_F(ApiOnLoop, RefusesThereWhatAWorkerRefuses) {
  fs::create_directory(fs::path(left) / "sub");
  const std::string outside = dir.file("outside.txt", "outside");
  // Creating links can fail on some systems; `links` then stays false and the cases that need
  // links are skipped.
  const bool links =
      test::makeSymlink((fs::path(left) / "b").string(), (fs::path(left) / "in-link").string(),
                        false) &&
      test::makeSymlink(outside, (fs::path(left) / "out-link").string(), false) &&
      test::makeSymlink(right, (fs::path(left) / "folder-link").string(), true);
  const std::string a = dir.file("a.txt", "left text");
  // A second session over two files; its token is given to the last three cases through their
  // headers.
  const std::string files = openSession(a, dir.file("b.txt", "right text"));
  struct Case {
    std::string route, side, path;
    std::map<std::string, std::string> headers;
    bool needsLinks = false;
  };
  const std::string own = "http://" + server->host();
  // The list mixes answers and refusals (bad side, "..", escaping the folder, bad token, refused
  // origin, links inside and outside, a folder link) so that each is compared with the worker's
  // answer.
  const auto cases = std::to_array<Case>({
      {"/__qb/file", "left", "b", {}},
      {"/__qb/stat", "left", "b", {}},
      {"/__qb/stat", "left", "", {}},
      {"/__qb/file", "left", "", {}},
      {"/__qb/file", "left", "missing", {}},
      {"/__qb/stat", "right", "missing/deeper", {}},
      {"/__qb/file", "left", "sub", {}},
      {"/__qb/file", "left", "a/../b", {}},
      {"/__qb/file", "left", "../right", {}},
      {"/__qb/file", "Left", "b", {}},
      {"/__qb/file", "left", "sub/../../outside.txt", {}},
      {"/__qb/file", "left", "b", {{"X-QB-Token", std::string(64, '0')}}},
      {"/__qb/file", "left", "b", {{"Origin", "null"}}},
      {"/__qb/file", "left", "b", {{"Origin", own}, {"Sec-Fetch-Site", "cross-site"}}},
      {"/__qb/file", "left", "in-link", {}, true},
      {"/__qb/stat", "left", "in-link", {}, true},
      {"/__qb/file", "left", "out-link", {}, true},
      {"/__qb/file", "left", "folder-link/x", {}, true},
      {"/__qb/stat", "left", "folder-link", {}, true},
      // A files session reaches its two files and nothing else.
      {"/__qb/file", "left", "", {{"X-QB-Token", files}}},
      {"/__qb/stat", "right", "", {{"X-QB-Token", files}}},
      {"/__qb/file", "left", "x", {{"X-QB-Token", files}}},
  });
  for (const auto& c : cases) {
    if (c.needsLinks && !links) continue;
    // The label names the case in failure messages, including the first header's name when headers
    // are set.
    const std::string name = c.route + " " + c.side + " \"" + c.path + "\" " +
                             (c.headers.empty() ? "" : c.headers.begin()->first);
    // A worker's answer first: after it every name on the way is in memory.
    Request onWorker = request(c.route, c.side, c.path, c.headers);
    RecordingWriter worker;
    api(*server, onWorker, worker);
    // Every case must get some answer from the worker, or the comparison below would mean nothing.
    ASSERT_NE(worker.status(), 0) << name;

    Request r = request(c.route, c.side, c.path, c.headers);
    RecordingWriter w;
    const bool answered = server->answerOnLoop(r, w);
    // Without reads from memory the loop may decline; otherwise it must answer with exactly the
    // worker's status and body.
    if (!cached && !answered) {
      // Where nothing is answered from memory, only what is refused before the disk is asked.
      EXPECT_EQ(w.status(), 0) << name;
      continue;
    }
    EXPECT_TRUE(answered) << name;
    EXPECT_EQ(w.status(), worker.status()) << name;
    EXPECT_EQ(w.body(), worker.body()) << name;
  }
}

// A PUT whose body is sent in pieces, never held whole by the test.
test::RawReply putStreamed(int port, const std::string& host, const std::string& target,
                           const std::string& token, std::size_t size, bool* closed) {
  // A 60-second timeout covers sending up to 128 MiB on a slow machine.
  test::RawConnection connection(port, std::chrono::seconds(60));
  EXPECT_TRUE(connection.send("PUT " + target + " HTTP/1.1\r\nHost: " + host + "\r\nX-QB-Token: " +
                              token + "\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n"));
  const std::string piece(1024 * 1024, 'z');
  // The body goes out in 1 MiB pieces with a shorter last one. Sending stops as soon as it fails,
  // which happens when the server closes early on an oversized body.
  for (std::size_t sent = 0; sent < size;) {
    const std::size_t n = std::min(piece.size(), size - sent);
    if (!connection.send(std::string_view(piece).substr(0, n))) break;
    sent += n;
  }
  auto reply = connection.readReply();
  EXPECT_TRUE(reply) << (reply ? "" : reply.error().message);
  // Reports whether the server closed the connection after its reply.
  if (closed != nullptr) *closed = connection.closedByServer();
  // On a failed read the test has already failed above, and an empty reply is returned so the
  // caller can go on.
  return reply.value_or(test::RawReply{});
}

TEST_F(Api, FileWriteTakesExactlyTheLimitAndRefusesOneByteMore) {
  // 2^27 bytes, which is 128 MiB.
  constexpr std::size_t limit = 134'217'728;
  const std::string target = "/__qb/file?side=right&path=big.bin";
  const std::string path = (fs::path(right) / "big.bin").string();

  auto fits = putStreamed(config.Port, server->host(), target, token, limit, nullptr);
  ASSERT_EQ(fits.status, 200) << fits.body;
  EXPECT_EQ(fs::file_size(path), limit);

  // A known short content is put in place so the check at the end can show that the refused upload
  // changed nothing.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "kept";
  bool closed = false;
  auto over = putStreamed(config.Port, server->host(), target, token, limit + 1, &closed);
  // One byte past the limit is refused with 413, the connection is closed, and the existing file
  // is left as it was.
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.body, "http: request body too large\n");
  EXPECT_TRUE(closed);
  EXPECT_EQ(contentOf(path), "kept");
}

}  // namespace
}  // namespace qb::service
