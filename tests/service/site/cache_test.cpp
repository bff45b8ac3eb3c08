/*
 * Tests the on-disk page cache, where each entry is a pair of files named by a digest of site and
 * path. A ".json" holds the status, headers, entity tag and a stamp of the body file, and a
 * ".body" holds the bytes. save writes both files, load returns a record only when the metadata
 * parses and its stamp matches the body, and serveCached turns a record into a response. Each
 * cache keeps an in-memory index filled by full loads, which answers Lookup::indexed without
 * parsing. The ".json" modification time is the time of last use, and prune counts thirty days
 * from it.
 */
#include "service/site/cache.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <boost/url/parse.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_ops.h"
#include "platform/fs.h"
#include "platform/path_syntax.h"
#include "service/site/site_cache_fixture.h"
#include "support/file_links.h"
#include "support/recording_writer.h"
#include "support/temp_dir.h"

namespace qb::service {
namespace {

namespace fs = std::filesystem;
using test::RecordingWriter;
using test::makeCache;
using namespace std::chrono_literals;
using test::contentOf;

// One day in nanoseconds, the unit of mtimeNs and test::setModifiedTime; 86,400,000,000,000 fits
// easily in 64 bits.
constexpr std::int64_t day = 24LL * 60 * 60 * 1'000'000'000;

// Wall-clock nanoseconds since the epoch, on the same scale as file times, so tests can age files
// and compare against them.
std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}


// Builds a record to save or serve. Headers and tag are moved in, and the body string is wrapped
// in BodyBytes.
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
  // serveCached writes status, headers and body into the recording writer, which is returned for
  // inspection.
  serveCached(w, request, record);
  return w;
}

// A folder that cannot be listed reads as empty, so checks on names fail by count instead of
// aborting.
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
    auto cache = makeCache(dir.path().string(), c.site);
    // The entry's base name is the digest alone, joined to the cache folder; the two saved files
    // add ".json" and ".body" to it.
    EXPECT_EQ(cache->file(c.key), platform::native_path::join(dir.path().string(), c.name))
        << "case: " << c.site << c.key;
  }
  // The same path under another site is another entry.
  EXPECT_NE(makeCache("c", "https://a.example")->file("/x"),
            makeCache("c", "https://b.example")->file("/x"));
}

TEST(Cache, SavesBothFilesAndLoadsThemBack) {
  test::TempDir dir;
  const std::string folder = (dir.path() / "made" / "cache").string();
  auto cache = makeCache(folder);
  // The tag holds quotes and a backslash, and Location holds <, & and >, to exercise escaping in
  // the stored JSON.
  Cached record = page(200, "<p>hello</p>", "W/\"x\\\"y\"",
                       {{"Location", "/a?b=<&>"}, {"Content-Type", "text/html"}});
  cache->save("/en/", record);

  // Exactly the two files, with the metadata in its compact form and the body file named in it.
  const std::string base = cache->file("/en/");
  const std::string name = fs::path(base).filename().string();
  // Only the two entry files remain, so the save left no temporary file behind.
  EXPECT_EQ(namesIn(folder), (std::vector<std::string>{name + ".body", name + ".json"}));
  EXPECT_EQ(contentOf(base + ".body"), "<p>hello</p>");
  auto body = platform::statPath(base + ".body");
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ(contentOf(base + ".json"),
            "{\"status\":200,\"headers\":{\"Content-Type\":\"text/html\",\"Location\":\"/"
            "a?b=\\u003c\\u0026\\u003e\"},\"etag\":\"W/\\\"x\\\\\\\"y\\\"\",\"body\":{\"size\":12,"
            "\"file\":" +
                std::to_string(body->fileId) + ",\"modified\":" + std::to_string(body->mtimeNs) +
                "}}");

  auto loaded = cache->load("/en/");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->Status, 200);
  EXPECT_EQ(loaded->Headers, record.Headers);
  EXPECT_EQ(loaded->ETag, "W/\"x\\\"y\"");
  auto w = served(*loaded);
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.body(), "<p>hello</p>");
  // The header value comes back unescaped.
  EXPECT_EQ(w.header().get("Location"), "/a?b=<&>");

  // A second save replaces the entry while a reader holds the stored body open; the reader goes
  // on with the old body, and once it is done no other file is left.
  auto held = cache->load("/en/");
  ASSERT_TRUE(held);
  // A 301 with an empty body replaces the entry while held still refers to the old one.
  cache->save("/en/", page(301, "", "", {{"Location", "/zh/"}}));
  auto replaced = cache->load("/en/");
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->Status, 301);
  EXPECT_EQ(served(*replaced).body(), "");
  // held still serves the old bytes after the replacement, so a loaded record reads from the body
  // it opened, not from the current file by name.
  EXPECT_EQ(served(*held).body(), "<p>hello</p>");
  held.reset();
  replaced.reset();
  loaded.reset();
  // Once every record is released, only the new entry's two files are left.
  EXPECT_EQ(namesIn(folder).size(), 2u) << testing::PrintToString(namesIn(folder));
}

TEST(Cache, WithoutAFolderNothingIsReadOrWritten) {
  test::TempDir dir;
  // The entry's name alone would land in the current folder.
  const fs::path before = fs::current_path();
  // Working inside the temp folder makes any file that a cache with an empty folder wrote by bare
  // name show up there.
  fs::current_path(dir.path());
  auto cache = makeCache("");
  cache->save("/en/", page(200, "body"));
  cache->prune();
  EXPECT_FALSE(cache->load("/en/"));
  EXPECT_TRUE(namesIn(dir.path().string()).empty());
  // The working folder is restored here. Every check above is an EXPECT, so this line is always
  // reached.
  fs::current_path(before);
}

TEST(Cache, LoadsOnlyWhatParsesAndHasItsBody) {
  test::TempDir dir;
  auto cache = makeCache(dir.path().string());
  const std::string base = cache->file("/p");
  struct Case {
    std::string name, metadata;
    bool body;  // whether the ".body" is there
    bool hit;
    int status = 0;
    std::size_t headers = 0;
  };
  // A hit needs a JSON object with an integer status, neither interim nor above 999, whose headers
  // and tag are strings. Metadata written by hand without a body stamp still loads. Headers
  // outside the proxy's list, such as Set-Cookie, are dropped without failing the load. rawHeaders
  // values are percent-encoded, and a bad escape fails the whole entry. A stamp size of 3 against
  // the 4-byte "body" is a miss.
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
      {"raw header value", R"({"status":200,"rawHeaders":{"Content-Disposition":"a%FF%fe"}})", true,
       true, 200, 1},
      {"raw header not on the list", R"({"status":200,"rawHeaders":{"Set-Cookie":"a%FF"}})", true,
       true, 200, 0},
      {"raw header cut short", R"({"status":200,"rawHeaders":{"Content-Type":"a%F"}})", true,
       false},
      {"raw header not hex", R"({"status":200,"rawHeaders":{"Content-Type":"%G0"}})", true, false},
      {"raw header a number", R"({"status":200,"rawHeaders":{"Content-Type":1}})", true, false},
      {"raw etag a list", R"({"status":200,"rawEtag":[]})", true, false},
  });
  for (const auto& c : cases) {
    // The body is removed first so that cases without one really lack it; dir.file overwrites the
    // ".json" each round.
    fs::remove(base + ".body");
    dir.file(fs::path(base).filename().string() + ".json", c.metadata);
    if (c.body) dir.file(fs::path(base).filename().string() + ".body", "body");
    auto loaded = cache->load("/p");
    // ASSERT stops at the first wrong hit or miss, since the checks after it assume the expected
    // outcome.
    ASSERT_EQ(loaded.has_value(), c.hit) << "case: " << c.name;
    if (!loaded) continue;
    EXPECT_EQ(loaded->Status, c.status) << "case: " << c.name;
    EXPECT_EQ(loaded->Headers.size(), c.headers) << "case: " << c.name;
    EXPECT_EQ(served(*loaded).body(), "body") << "case: " << c.name;
  }

  // Metadata past the limit is not read.
  dir.file(fs::path(base).filename().string() + ".body", "body");
  // maxMetadata tag bytes plus the JSON around them make the file longer than the limit, so it is
  // refused even though it parses.
  dir.file(fs::path(base).filename().string() + ".json",
           R"({"status":200,"etag":")" + std::string(maxMetadata, 'e') + "\"}");
  EXPECT_FALSE(cache->load("/p"));
  // A folder where the body belongs is no body.
  fs::remove(base + ".body");
  // A directory standing in the body's place must give a miss, not an empty body.
  fs::create_directory(base + ".body");
  dir.file(fs::path(base).filename().string() + ".json", R"({"status":200})");
  EXPECT_FALSE(cache->load("/p"));
}

TEST(Cache, HeaderValuesComeBackWithTheirExactBytes) {
  test::TempDir dir;
  auto cache = makeCache(dir.path().string());
  struct Case {
    std::string value;
  };
  // The values include bytes that are not valid UTF-8 and a literal %41 that must come back
  // undecoded, alongside one value that is valid UTF-8.
  const auto cases = std::to_array<Case>({
      {"attachment; filename=\"a\xff\xfe.txt\""},
      {"\xc3\x28 \xed\xa0\x80 \xf4\x90\x80\x80 %41"},
      {"plain; filename=\"文件.txt\""},
  });
  for (const Case& c : cases) {
    // The tag begins with a lone 0xfe byte, so it must also survive storage with its exact bytes.
    cache->save("/f", page(200, "b", "\"\xfe" + c.value + "\"",
                           {{"Content-Disposition", c.value}, {"Content-Type", "a/b"}}));
    auto loaded = cache->load("/f");
    ASSERT_TRUE(loaded) << "case: " << testing::PrintToString(c.value);
    EXPECT_EQ(loaded->Headers.at("Content-Disposition"), c.value)
        << "case: " << testing::PrintToString(c.value);
    EXPECT_EQ(loaded->Headers.at("Content-Type"), "a/b");
    EXPECT_EQ(loaded->ETag, "\"\xfe" + c.value + "\"");
  }
  // Values that are UTF-8 are stored as they are, with no second copy.
  cache->save("/f", page(200, "b", "\"e\"", {{"Content-Type", "text/plain; 文"}}));
  const std::string metadata = contentOf(cache->file("/f") + ".json");
  // Valid UTF-8 values need no raw member, so the string "raw" appears nowhere in the metadata.
  EXPECT_EQ(metadata.find("raw"), std::string::npos) << metadata;
}

TEST(Cache, PlantedLinksAreNeverFollowed) {
  test::TempDir dir;
  const std::string folder = dir.folder("cache");
  auto cache = makeCache(folder);
  const std::string base = cache->file("/assets/a.js");
  // Both link targets lie outside the cache folder and hold loadable content, so a load that
  // followed either link would succeed.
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
      // GTEST_SKIP returns from the whole test, so where links cannot be made, no later case runs
      // either.
      if (!test::makeSymlink(outsideMetadata, base + ".json", false)) {
        GTEST_SKIP() << "symbolic links cannot be made here";
      }
    } else {
      // In each case only one side is a link and the other is a real file with valid content, so
      // the miss comes from the link alone.
      std::ofstream(base + ".json") << R"({"status":200})";
    }
    if (c.linkedBody) {
      if (!test::makeSymlink(outsideBody, base + ".body", false)) {
        GTEST_SKIP() << "symbolic links cannot be made here";
      }
    } else {
      std::ofstream(base + ".body") << "stored";
    }
    EXPECT_FALSE(cache->load("/assets/a.js")) << "case: " << c.name;
  }
}

TEST(Cache, NeverPairsABodyWithTheMetadataOfAnotherSave) {
  test::TempDir dir;
  auto cache = makeCache(dir.path().string());
  const std::string base = cache->file("/page");
  // Two saves whose bodies have the same size.
  cache->save("/page", page(200, "AAAA", "\"a\""));
  const std::string first = contentOf(base + ".json");
  cache->save("/page", page(200, "BBBB", "\"b\""));
  const std::string second = contentOf(base + ".json");

  // The first save's metadata beside the second's body, as a save stopped between its two
  // renames would leave them: a miss.
  ASSERT_TRUE(platform::writeAtomic(base + ".json", first));
  EXPECT_FALSE(cache->load("/page"));
  // Restoring the second metadata, whose stamp names the current body, makes the entry load again.
  ASSERT_TRUE(platform::writeAtomic(base + ".json", second));
  auto loaded = cache->load("/page");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->ETag, "\"b\"");
  EXPECT_EQ(served(*loaded).body(), "BBBB");
}

TEST(Cache, ConcurrentSavesAndLoadsStayPaired) {
  test::TempDir dir;
  auto cache = makeCache(dir.path().string());
  constexpr int writers = 4;
  constexpr int savesEach = 40;
  // Every save's body is its number repeated, all of one size; its entity tag is the number.
  const auto bodyOf = [](int save) {
    // Saves 0 to 159 give four-digit numbers 1000 to 1159, and 40,000 is a multiple of 4. So every
    // body is exactly 40,000 bytes and begins with its own tag.
    std::string number = std::to_string(1000 + save);
    std::string body;
    while (body.size() < 40'000) body += number;
    return body;
  };
  // Counts writers still running; both readers keep loading until it reaches zero.
  std::atomic<int> writing{writers};
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < writers; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < savesEach; ++i) {
        const int save = t * savesEach + i;
        // Every save targets one key, so the writers race to replace the same two files.
        cache->save("/shared", page(200, bodyOf(save), std::to_string(1000 + save)));
      }
      --writing;
    });
  }
  // Full loads fill the index, which the other reader uses alone.
  for (const Lookup how : {Lookup::full, Lookup::indexed}) {
    threads.emplace_back([&, how] {
      while (writing > 0) {
        auto loaded = cache->load("/shared", how);
        // A miss is allowed, since a save between its two renames can leave mismatched files.
        if (!loaded) continue;
        const std::string body = served(*loaded).body();
        // A body of the wrong size, or one that does not begin with the record's tag, means a body
        // was paired with another save's metadata.
        if (body.size() != 40'000 || !body.starts_with(loaded->ETag)) ++mismatches;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, 0);
  // Two saves can leave one's ".json" beside the other's ".body" (last rename of each wins), a
  // miss; the next save stands whole, and no temporary file is left behind.
  cache->save("/shared", page(200, bodyOf(999), std::to_string(1999)));
  auto last = cache->load("/shared");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->ETag, "1999");
  EXPECT_EQ(served(*last).body(), bodyOf(999));
  last.reset();
  EXPECT_EQ(namesIn(dir.path().string()).size(), 2u)
      << testing::PrintToString(namesIn(dir.path().string()));
}

TEST(Cache, LoadingRenewsTheTimeOfLastUse) {
  test::TempDir dir;
  auto cache = makeCache(dir.path().string());
  cache->save("/old", page(200, "x"));
  const std::string metadata = cache->file("/old") + ".json";
  // Forty days is past the thirty-day age limit, so only the renewal done by the load can keep the
  // entry.
  ASSERT_TRUE(test::setModifiedTime(metadata, nowNs() - 40 * day));
  const std::int64_t before = nowNs();
  ASSERT_TRUE(cache->load("/old"));
  auto info = platform::statPath(metadata);
  ASSERT_TRUE(info);
  // Windows keeps file times in 100-nanosecond steps, rounded down.
  EXPECT_GE(info->mtimeNs, before - 100);
  // The load just renewed the time, so prune keeps the entry.
  cache->prune();
  EXPECT_TRUE(cache->load("/old"));
}

// A ".json" modification time as the system reports it.
std::int64_t modifiedAt(const std::string& path) {
  // A failed stat records a test failure and returns 0, so the comparisons that follow still run.
  auto info = platform::statPath(path);
  EXPECT_TRUE(info) << path;
  return info ? info->mtimeNs : 0;
}

TEST(CacheIndex, SeesAReplacedRemovedOrChangedEntry) {
  test::TempDir dir;
  auto cache = makeCache(dir.path().string());
  // Another process using the same folder.
  auto other = makeCache(dir.path().string());
  const std::int64_t hourAgo = nowNs() - day / 24;
  struct Case {
    std::string name;
    std::function<void(const std::string& key, const std::string& base)> change;
    bool stillIndexed;
    std::optional<std::string> body;  // what a full load gives then; nullopt for a miss
    int status = 200;
  };
  // The index notices every change made here, even one that keeps the same text or bytes, and then
  // misses. A full load re-reads the files, and it too misses when the body is not the file the
  // stamp names.
  const auto cases = std::to_array<Case>({
      {"unchanged", [](auto&, auto&) {}, true, "v1"},
      {"saved again elsewhere",
       [&](const std::string& key, auto&) { other->save(key, page(201, "v2")); }, false, "v2", 201},
      {"metadata replaced by the same text",
       [](auto&, const std::string& base) {
         ASSERT_TRUE(platform::writeAtomic(base + ".json", contentOf(base + ".json")));
       },
       false, "v1"},
      {"metadata written over in place",
       [&](auto&, const std::string& base) {
         std::string text = contentOf(base + ".json");
         // "status" comes first in the stored JSON, so the first "200" found is the status.
         text.replace(text.find("200"), 3, "203");
         std::ofstream(base + ".json", std::ios::binary | std::ios::trunc) << text;
         // An hour back differs from the saved time, yet is under a day old, so the full load that
         // follows does not renew it.
         ASSERT_TRUE(test::setModifiedTime(base + ".json", hourAgo));
       },
       false, "v1", 203},
      {"metadata touched",
       [&](auto&, const std::string& base) {
         ASSERT_TRUE(test::setModifiedTime(base + ".json", hourAgo));
       },
       false, "v1"},
      {"metadata removed", [](auto&, const std::string& base) { fs::remove(base + ".json"); },
       false, std::nullopt},
      {"body removed", [](auto&, const std::string& base) { fs::remove(base + ".body"); }, false,
       std::nullopt},
      // The same bytes in another file are not the body the metadata names.
      {"body replaced",
       [](auto&, const std::string& base) {
         // A new file with the same bytes has another file id, so the stamp no longer matches.
         ASSERT_TRUE(platform::writeAtomic(base + ".body", "v1"));
       },
       false, std::nullopt},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Each case uses its own key, so entries changed by earlier cases do not interfere.
    const std::string key = "/assets/" + std::to_string(i);
    cache->save(key, page(200, "v1"));
    // A full load parses the metadata and puts it in the index.
    ASSERT_FALSE(cache->load(key, Lookup::indexed)) << "case: " << c.name;
    ASSERT_TRUE(cache->load(key)) << "case: " << c.name;
    ASSERT_TRUE(cache->load(key, Lookup::indexed)) << "case: " << c.name;

    c.change(key, cache->file(key));
    auto indexed = cache->load(key, Lookup::indexed);
    EXPECT_EQ(indexed.has_value(), c.stillIndexed) << "case: " << c.name;
    if (indexed) {
      EXPECT_EQ(served(*indexed).body(), "v1") << "case: " << c.name;
    }
    auto full = cache->load(key);
    ASSERT_EQ(full.has_value(), c.body.has_value()) << "case: " << c.name;
    if (!full) continue;
    EXPECT_EQ(full->Status, c.status) << "case: " << c.name;
    EXPECT_EQ(served(*full).body(), *c.body) << "case: " << c.name;
    // What the full load read is what the index now gives.
    auto again = cache->load(key, Lookup::indexed);
    ASSERT_TRUE(again) << "case: " << c.name;
    EXPECT_EQ(again->Status, c.status) << "case: " << c.name;
    EXPECT_EQ(served(*again).body(), *c.body) << "case: " << c.name;
  }
}

TEST(CacheIndex, HoldsAtMostItsLimits) {
  test::TempDir dir;
  auto cache = makeCache(dir.path().string(), "https://quillbright.app",
                         {.indexEntries = 2, .indexBytes = 16 * 1024});
  for (const std::string key : {"/a", "/b", "/c"}) {
    cache->save(key, page(200, key));
    ASSERT_TRUE(cache->load(key));
  }
  // The least recently used goes first; an indexed hit counts as a use.
  EXPECT_FALSE(cache->load("/a", Lookup::indexed));
  EXPECT_TRUE(cache->load("/b", Lookup::indexed));
  EXPECT_TRUE(cache->load("/c", Lookup::indexed));
  // The indexed hits above used /b and then /c, so /b is now the oldest and makes way when the
  // full load adds /a back.
  ASSERT_TRUE(cache->load("/a"));
  EXPECT_FALSE(cache->load("/b", Lookup::indexed));
  EXPECT_TRUE(cache->load("/c", Lookup::indexed));
  EXPECT_TRUE(cache->load("/a", Lookup::indexed));

  // Metadata of more than a sixteenth of the byte bound is read each time, never kept.
  cache->save("/big", page(200, "big", "\"" + std::string(2000, 'e') + "\""));
  ASSERT_TRUE(cache->load("/big"));
  EXPECT_FALSE(cache->load("/big", Lookup::indexed));
  EXPECT_TRUE(cache->load("/a", Lookup::indexed));
}

TEST(CacheIndex, TheTimeOfLastUseIsWrittenOncePerStep) {
  test::TempDir dir;
  auto cache = makeCache(dir.path().string());
  cache->save("/a", page(200, "x"));
  const std::string metadata = cache->file("/a") + ".json";

  // Used less than a day ago: no load writes the time again.
  ASSERT_TRUE(test::setModifiedTime(metadata, nowNs() - 23 * day / 24));
  const std::int64_t recent = modifiedAt(metadata);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(cache->load("/a"));
    ASSERT_TRUE(cache->load("/a", Lookup::indexed));
  }
  EXPECT_EQ(modifiedAt(metadata), recent);

  // Used two days ago: the first load renews the time, the next ones leave it.
  ASSERT_TRUE(test::setModifiedTime(metadata, nowNs() - 2 * day));
  const std::int64_t before = nowNs();
  ASSERT_TRUE(cache->load("/a"));
  const std::int64_t renewed = modifiedAt(metadata);
  // Windows keeps file times in 100-nanosecond steps, rounded down.
  EXPECT_GE(renewed, before - 100);
  ASSERT_TRUE(cache->load("/a"));
  ASSERT_TRUE(cache->load("/a", Lookup::indexed));
  EXPECT_EQ(modifiedAt(metadata), renewed);

  // An indexed lookup never writes: an entry due for renewal is left to a full load.
  auto quick = makeCache(dir.path().string(), "https://quillbright.app",
                         {.renewAfter = std::chrono::milliseconds(100)});
  ASSERT_TRUE(quick->load("/a"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::int64_t due = modifiedAt(metadata);
  // The indexed lookup misses rather than serve an entry due for renewal, since it never writes.
  EXPECT_FALSE(quick->load("/a", Lookup::indexed));
  EXPECT_EQ(modifiedAt(metadata), due);
  ASSERT_TRUE(quick->load("/a"));
  EXPECT_GT(modifiedAt(metadata), due);

  // Pruning counts from the last renewal: an entry used but never renewed for 31 days goes.
  ASSERT_TRUE(test::setModifiedTime(metadata, nowNs() - 31 * day));
  cache->prune();
  EXPECT_FALSE(fs::exists(metadata));
  EXPECT_FALSE(cache->load("/a"));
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
  // Fractions of a second are dropped, so 30 days plus 999 ms is not expired while 30 days plus 1
  // s is. A negative age is never expired.
  for (const auto& c : cases) EXPECT_EQ(expired(c.age), c.expired) << "case: " << c.name;
}

TEST(Prune, RemovesOnlyEntriesUnusedForMoreThanThirtyDays) {
  test::TempDir dir;
  auto cache = makeCache(dir.path().string());
  const std::int64_t now = nowNs();
  struct File {
    std::string name;
    std::int64_t ageDays;
    bool stays;
  };
  // Only names ending in lowercase ".json" are judged by their age, and the matching ".body" goes
  // with them. Other names, upper-case ones and temporary files stay whatever their age. A name
  // that is only ".json" counts too.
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
  // A folder with a ".json" name, 400 days old, must not be removed.
  const std::string folder = dir.folder("folder.json");
  ASSERT_TRUE(test::setModifiedTime(folder, now - 400 * day));

  cache->prune();
  for (const auto& f : files) EXPECT_EQ(fs::exists(dir / f.name), f.stays) << "case: " << f.name;
  EXPECT_TRUE(fs::is_directory(folder));

  // Without the folder there is nothing to do.
  makeCache((dir.path() / "missing").string())->prune();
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
    // The first letter of each dash-separated part is upper-cased and the rest lower-cased, so
    // "x-1a-b" gives "X-1a-B". A name with a space comes back unchanged.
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
  // "stored body" is 11 bytes.
  EXPECT_EQ(get.header().get("Content-Length"), "11");

  // HEAD keeps the status and headers but sends no body.
  auto head = served(record, "HEAD");
  EXPECT_EQ(head.status(), 201);
  EXPECT_EQ(head.header().get("Content-Type"), "text/css");
  EXPECT_EQ(head.body(), "");
}

}  // namespace
}  // namespace qb::service
