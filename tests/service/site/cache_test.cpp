#include "service/site/cache.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <boost/url/parse.hpp>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_ops.h"
#include "platform/fs.h"
#include "platform/path_syntax.h"
#include "service/server.h"
#include "service/site/write_atomic.h"
#include "support/file_links.h"
#include "support/temp_dir.h"

namespace qb::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::contentOf;

constexpr std::int64_t day = 24LL * 60 * 60 * 1'000'000'000;

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// What a handler wrote, kept in memory.
class RecordingWriter : public ResponseWriter {
 public:
  Headers& headers() override { return headers_; }
  void writeHeader(int status) override {
    if (status_ == 0) status_ = status;
  }
  bool write(std::string_view data) override {
    writeHeader(200);
    body_.append(data);
    return true;
  }
  int status() const { return status_; }
  const Headers& header() const { return headers_; }
  const std::string& body() const { return body_; }

 private:
  Headers headers_;
  int status_ = 0;
  std::string body_;
};

std::unique_ptr<Server> makeServer(const std::string& cacheDir,
                                   std::string_view site = "https://quillbright.app") {
  ServiceConfig config;
  config.Port = 1;
  config.Secret = "s";
  config.Site = boost::urls::url(*boost::urls::parse_uri(site));
  config.CacheDir = cacheDir;
  return std::make_unique<Server>(std::move(config));
}

Cached page(int status, std::string body, std::string etag = "",
            std::map<std::string, std::string> headers = {}) {
  Cached record;
  record.Status = status;
  record.Headers = std::move(headers);
  record.ETag = std::move(etag);
  record.body = BodyBytes(body);
  return record;
}

// The record served to a GET: status, headers and body.
RecordingWriter served(Cached& record, std::string method = "GET") {
  Request request;
  request.method = std::move(method);
  RecordingWriter w;
  serveCached(w, request, record);
  return w;
}

std::vector<std::string> namesIn(const std::string& folder) {
  auto names = platform::listNames(folder);
  return names ? *names : std::vector<std::string>{};
}

TEST(CacheFile, NamesTheEntryByDigestOfSiteAndPath) {
  test::TempDir dir;
  struct Case {
    std::string site, key, name;
  };
  // The digests of "https://quillbright.app/en/" and "http://127.0.0.1:8080/base/assets/app.js".
  const auto cases = std::to_array<Case>({
      {"https://quillbright.app", "/en/", "afcb51aa7787f945ce78cbd5574335af"},
      {"http://127.0.0.1:8080/base", "/assets/app.js", "6da5fb22be0b9be161d3bc81526e523e"},
  });
  for (const auto& c : cases) {
    auto server = makeServer(dir.path().string(), c.site);
    EXPECT_EQ(cacheFile(*server, c.key), platform::native_path::join(dir.path().string(), c.name))
        << "case: " << c.site << c.key;
  }
  // The same path under another site is another entry.
  EXPECT_NE(cacheFile(*makeServer("c", "https://a.example"), "/x"),
            cacheFile(*makeServer("c", "https://b.example"), "/x"));
}

TEST(Cache, SavesBothFilesAndLoadsThemBack) {
  test::TempDir dir;
  const std::string folder = (dir.path() / "made" / "cache").string();
  auto server = makeServer(folder);
  Cached record = page(200, "<p>hello</p>", "W/\"x\\\"y\"",
                       {{"Location", "/a?b=<&>"}, {"Content-Type", "text/html"}});
  saveCache(*server, "/en/", record);

  // Exactly the two files, with the metadata in its compact form and the body file named in it.
  const std::string base = cacheFile(*server, "/en/");
  const std::string name = fs::path(base).filename().string();
  EXPECT_EQ(namesIn(folder), (std::vector<std::string>{name + ".body", name + ".json"}));
  EXPECT_EQ(contentOf(base + ".body"), "<p>hello</p>");
  auto body = platform::statPath(base + ".body");
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ(contentOf(base + ".json"),
            "{\"status\":200,\"headers\":{\"Content-Type\":\"text/html\",\"Location\":\"/"
            "a?b=\\u003c\\u0026\\u003e\"},\"etag\":\"W/\\\"x\\\\\\\"y\\\"\",\"body\":{\"size\":12,"
            "\"file\":" +
                std::to_string(body->fileId) + "}}");

  auto loaded = loadCache(*server, "/en/");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->Status, 200);
  EXPECT_EQ(loaded->Headers, record.Headers);
  EXPECT_EQ(loaded->ETag, "W/\"x\\\"y\"");
  auto w = served(*loaded);
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.body(), "<p>hello</p>");
  EXPECT_EQ(w.header().get("Location"), "/a?b=<&>");

  // A second save replaces the entry while a reader holds the stored body open; the reader goes
  // on with the old body, and once it is done no other file is left.
  auto held = loadCache(*server, "/en/");
  ASSERT_TRUE(held);
  saveCache(*server, "/en/", page(301, "", "", {{"Location", "/zh/"}}));
  auto replaced = loadCache(*server, "/en/");
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->Status, 301);
  EXPECT_EQ(served(*replaced).body(), "");
  EXPECT_EQ(served(*held).body(), "<p>hello</p>");
  held.reset();
  replaced.reset();
  loaded.reset();
  EXPECT_EQ(namesIn(folder).size(), 2u) << testing::PrintToString(namesIn(folder));
}

TEST(Cache, WithoutAFolderNothingIsReadOrWritten) {
  test::TempDir dir;
  // The entry's name alone would land in the current folder.
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  auto server = makeServer("");
  saveCache(*server, "/en/", page(200, "body"));
  pruneCache(*server);
  EXPECT_FALSE(loadCache(*server, "/en/"));
  EXPECT_TRUE(namesIn(dir.path().string()).empty());
  fs::current_path(before);
}

TEST(Cache, LoadsOnlyWhatParsesAndHasItsBody) {
  test::TempDir dir;
  auto server = makeServer(dir.path().string());
  const std::string base = cacheFile(*server, "/p");
  struct Case {
    std::string name, metadata;
    bool body;  // whether the ".body" is there
    bool hit;
    int status = 0;
    std::size_t headers = 0;
  };
  const auto cases = std::to_array<Case>({
      {"written by hand", R"({"status":200,"headers":{"content-type":"a/b"},"etag":""})", true,
       true, 200, 1},
      {"headers null", R"({"status":203,"headers":null,"etag":"\"e\""})", true, true, 203, 0},
      {"no headers", R"({"status":404})", true, true, 404, 0},
      {"other members", R"({"status":200,"more":[1,2],"headers":{}})", true, true, 200, 0},
      {"body missing", R"({"status":200})", false, false},
      {"no status", R"({"headers":{}})", true, false},
      {"interim status", R"({"status":101})", true, false},
      {"status past 999", R"({"status":1000})", true, false},
      {"status as text", R"({"status":"200"})", true, false},
      {"status with a fraction", R"({"status":200.5})", true, false},
      {"headers as a list", R"({"status":200,"headers":["a"]})", true, false},
      {"header value a number", R"({"status":200,"headers":{"a":1}})", true, false},
      {"etag a number", R"({"status":200,"etag":5})", true, false},
      {"not an object", R"([200])", true, false},
      {"cut off", R"({"status":200,"head)", true, false},
      {"empty", "", true, false},
      {"body of another size", R"({"status":200,"body":{"size":3,"file":0}})", true, false},
      {"body stamp without a number", R"({"status":200,"body":{"size":4}})", true, false},
      // Stored headers pass the proxy's list, as live ones do.
      {"planted headers",
       R"({"status":200,"headers":{"Set-Cookie":"id=1","Refresh":"0;url=javascript:x",)"
       R"("content-type":"a/b"}})",
       true, true, 200, 1},
      {"raw header value", R"({"status":200,"rawHeaders":{"Content-Disposition":"a%FF%fe"}})",
       true, true, 200, 1},
      {"raw header not on the list", R"({"status":200,"rawHeaders":{"Set-Cookie":"a%FF"}})", true,
       true, 200, 0},
      {"raw header cut short", R"({"status":200,"rawHeaders":{"Content-Type":"a%F"}})", true,
       false},
      {"raw header not hex", R"({"status":200,"rawHeaders":{"Content-Type":"%G0"}})", true, false},
      {"raw header a number", R"({"status":200,"rawHeaders":{"Content-Type":1}})", true, false},
      {"raw etag a list", R"({"status":200,"rawEtag":[]})", true, false},
  });
  for (const auto& c : cases) {
    fs::remove(base + ".body");
    dir.file(fs::path(base).filename().string() + ".json", c.metadata);
    if (c.body) dir.file(fs::path(base).filename().string() + ".body", "body");
    auto loaded = loadCache(*server, "/p");
    ASSERT_EQ(loaded.has_value(), c.hit) << "case: " << c.name;
    if (!loaded) continue;
    EXPECT_EQ(loaded->Status, c.status) << "case: " << c.name;
    EXPECT_EQ(loaded->Headers.size(), c.headers) << "case: " << c.name;
    EXPECT_EQ(served(*loaded).body(), "body") << "case: " << c.name;
  }

  // Metadata past the limit is not read.
  dir.file(fs::path(base).filename().string() + ".body", "body");
  dir.file(fs::path(base).filename().string() + ".json",
           R"({"status":200,"etag":")" + std::string(maxMetadata, 'e') + "\"}");
  EXPECT_FALSE(loadCache(*server, "/p"));
  // A folder where the body belongs is no body.
  fs::remove(base + ".body");
  fs::create_directory(base + ".body");
  dir.file(fs::path(base).filename().string() + ".json", R"({"status":200})");
  EXPECT_FALSE(loadCache(*server, "/p"));
}

TEST(Cache, HeaderValuesComeBackWithTheirExactBytes) {
  test::TempDir dir;
  auto server = makeServer(dir.path().string());
  struct Case {
    std::string value;
  };
  const auto cases = std::to_array<Case>({
      {"attachment; filename=\"a\xff\xfe.txt\""},
      {"\xc3\x28 \xed\xa0\x80 \xf4\x90\x80\x80 %41"},
      {"plain; filename=\"文件.txt\""},
  });
  for (const Case& c : cases) {
    saveCache(*server, "/f", page(200, "b", "\"\xfe" + c.value + "\"",
                                  {{"Content-Disposition", c.value}, {"Content-Type", "a/b"}}));
    auto loaded = loadCache(*server, "/f");
    ASSERT_TRUE(loaded) << "case: " << testing::PrintToString(c.value);
    EXPECT_EQ(loaded->Headers.at("Content-Disposition"), c.value)
        << "case: " << testing::PrintToString(c.value);
    EXPECT_EQ(loaded->Headers.at("Content-Type"), "a/b");
    EXPECT_EQ(loaded->ETag, "\"\xfe" + c.value + "\"");
  }
  // Values that are UTF-8 are stored as they are, with no second copy.
  saveCache(*server, "/f", page(200, "b", "\"e\"", {{"Content-Type", "text/plain; 文"}}));
  const std::string metadata = contentOf(cacheFile(*server, "/f") + ".json");
  EXPECT_EQ(metadata.find("raw"), std::string::npos) << metadata;
}

TEST(Cache, PlantedLinksAreNeverFollowed) {
  test::TempDir dir;
  const std::string folder = dir.folder("cache");
  auto server = makeServer(folder);
  const std::string base = cacheFile(*server, "/assets/a.js");
  const std::string outsideBody = dir.file("passwd", "root:x:0:0");
  const std::string outsideMetadata = dir.file("meta.json", R"({"status":200})");
  struct Case {
    std::string name;
    bool linkedMetadata, linkedBody;
  };
  const auto cases = std::to_array<Case>({
      {"the body a link", false, true},
      {"the metadata a link", true, false},
  });
  for (const Case& c : cases) {
    fs::remove(base + ".json");
    fs::remove(base + ".body");
    if (c.linkedMetadata) {
      if (!test::makeSymlink(outsideMetadata, base + ".json", false)) {
        GTEST_SKIP() << "symbolic links cannot be made here";
      }
    } else {
      std::ofstream(base + ".json") << R"({"status":200})";
    }
    if (c.linkedBody) {
      if (!test::makeSymlink(outsideBody, base + ".body", false)) {
        GTEST_SKIP() << "symbolic links cannot be made here";
      }
    } else {
      std::ofstream(base + ".body") << "stored";
    }
    EXPECT_FALSE(loadCache(*server, "/assets/a.js")) << "case: " << c.name;
  }
}

TEST(Cache, NeverPairsABodyWithTheMetadataOfAnotherSave) {
  test::TempDir dir;
  auto server = makeServer(dir.path().string());
  const std::string base = cacheFile(*server, "/page");
  // Two saves whose bodies have the same size.
  saveCache(*server, "/page", page(200, "AAAA", "\"a\""));
  const std::string first = contentOf(base + ".json");
  saveCache(*server, "/page", page(200, "BBBB", "\"b\""));
  const std::string second = contentOf(base + ".json");

  // The first save's metadata beside the second's body, as a save stopped between its two
  // renames would leave them: a miss.
  ASSERT_TRUE(writeAtomic(base + ".json", first));
  EXPECT_FALSE(loadCache(*server, "/page"));
  ASSERT_TRUE(writeAtomic(base + ".json", second));
  auto loaded = loadCache(*server, "/page");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->ETag, "\"b\"");
  EXPECT_EQ(served(*loaded).body(), "BBBB");
}

TEST(Cache, ConcurrentSavesAndLoadsStayPaired) {
  test::TempDir dir;
  auto server = makeServer(dir.path().string());
  constexpr int writers = 4;
  constexpr int savesEach = 40;
  // Every save's body is its number repeated, all of one size; its entity tag is the number.
  const auto bodyOf = [](int save) {
    std::string number = std::to_string(1000 + save);
    std::string body;
    while (body.size() < 40'000) body += number;
    return body;
  };
  std::atomic<int> writing{writers};
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < writers; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < savesEach; ++i) {
        const int save = t * savesEach + i;
        saveCache(*server, "/shared", page(200, bodyOf(save), std::to_string(1000 + save)));
      }
      --writing;
    });
  }
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      while (writing > 0) {
        auto loaded = loadCache(*server, "/shared");
        if (!loaded) continue;
        const std::string body = served(*loaded).body();
        if (body.size() != 40'000 || !body.starts_with(loaded->ETag)) ++mismatches;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, 0);
  // The last save stands whole, and no temporary file is left behind.
  auto last = loadCache(*server, "/shared");
  ASSERT_TRUE(last);
  EXPECT_TRUE(served(*last).body().starts_with(last->ETag));
  last.reset();
  EXPECT_EQ(namesIn(dir.path().string()).size(), 2u)
      << testing::PrintToString(namesIn(dir.path().string()));
}

TEST(Cache, LoadingRenewsTheTimeOfLastUse) {
  test::TempDir dir;
  auto server = makeServer(dir.path().string());
  saveCache(*server, "/old", page(200, "x"));
  const std::string metadata = cacheFile(*server, "/old") + ".json";
  ASSERT_TRUE(test::setModifiedTime(metadata, nowNs() - 40 * day));
  const std::int64_t before = nowNs();
  ASSERT_TRUE(loadCache(*server, "/old"));
  auto info = platform::statPath(metadata);
  ASSERT_TRUE(info);
  // Windows keeps file times in 100-nanosecond steps, rounded down.
  EXPECT_GE(info->mtimeNs, before - 100);
  pruneCache(*server);
  EXPECT_TRUE(loadCache(*server, "/old"));
}

TEST(Prune, AgeLimitIsThirtyDaysInWholeSeconds) {
  struct Case {
    std::string name;
    std::chrono::nanoseconds age;
    bool expired;
  };
  const auto cases = std::to_array<Case>({
      {"29 days", 29 * 24h, false},
      {"exactly 30 days", 30 * 24h, false},
      {"30 days and a fraction of a second", 30 * 24h + 999ms, false},
      {"30 days and a second", 30 * 24h + 1s, true},
      {"31 days", 31 * 24h, true},
      {"in the future", -1h, false},
  });
  for (const auto& c : cases) EXPECT_EQ(expired(c.age), c.expired) << "case: " << c.name;
}

TEST(Prune, RemovesOnlyEntriesUnusedForMoreThanThirtyDays) {
  test::TempDir dir;
  auto server = makeServer(dir.path().string());
  const std::int64_t now = nowNs();
  struct File {
    std::string name;
    std::int64_t ageDays;
    bool stays;
  };
  const auto files = std::to_array<File>({
      {"old.json", 31, false},
      {"old.body", 31, false},
      {"recent.json", 29, true},
      {"recent.body", 40, true},  // the age of the body does not count
      {"lone-json.json", 31, false},
      {"lone-body.body", 400, true},
      {"left-over.body.tmp", 400, true},
      {"left-over.json.tmp", 400, true},
      {"notes.txt", 400, true},
      {"UPPER.JSON", 400, true},
      {"json", 400, true},
      {".json", 31, false},
  });
  for (const auto& f : files) {
    dir.file(f.name, "x");
    ASSERT_TRUE(test::setModifiedTime(dir / f.name, now - f.ageDays * day)) << f.name;
  }
  const std::string folder = dir.folder("folder.json");
  ASSERT_TRUE(test::setModifiedTime(folder, now - 400 * day));

  pruneCache(*server);
  for (const auto& f : files) EXPECT_EQ(fs::exists(dir / f.name), f.stays) << "case: " << f.name;
  EXPECT_TRUE(fs::is_directory(folder));

  // Without the folder there is nothing to do.
  pruneCache(*makeServer((dir.path() / "missing").string()));
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST(ServeCached, CanonicalNamesAndNoBodyForHead) {
  struct Case {
    std::string stored, sent;
  };
  const auto cases = std::to_array<Case>({
      {"content-type", "Content-Type"},
      {"X-FRAME-OPTIONS", "X-Frame-Options"},
      {"cache-control", "Cache-Control"},
      {"x-1a-b", "X-1a-B"},
      {"bad name", "bad name"},
  });
  for (const auto& c : cases) {
    EXPECT_EQ(canonicalHeaderName(c.stored), c.sent) << "case: " << c.stored;
  }

  Cached record = page(201, "stored body", "\"tag\"", {{"content-type", "text/css"}});
  auto get = served(record);
  EXPECT_EQ(get.status(), 201);
  EXPECT_EQ(get.body(), "stored body");
  const auto names = [](const Headers& headers) {
    std::vector<std::string> out;
    for (const auto& field : headers) out.push_back(field.first);
    return out;
  };
  // The stored entity tag is never sent; the length is the body's.
  EXPECT_EQ(names(get.header()), (std::vector<std::string>{"Content-Type", "Content-Length"}));
  EXPECT_EQ(get.header().get("Content-Length"), "11");

  auto head = served(record, "HEAD");
  EXPECT_EQ(head.status(), 201);
  EXPECT_EQ(head.header().get("Content-Type"), "text/css");
  EXPECT_EQ(head.body(), "");
}

}  // namespace
}  // namespace qb::service
