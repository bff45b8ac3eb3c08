// POST /__qb/same over real loopback connections: verdicts for pairs of files, the refusals of
// paths that leave the compared folders, and the limits on one request.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "service/api_same.h"
#include "support/file_links.h"
#include "support/service_fixture.h"
#include "support/temp_dir.h"

namespace qb::service {
namespace {

namespace fs = std::filesystem;

class SamePairs : public test::ServiceTest {
 protected:
  // start() runs in SetUp, so each test gets a running service, two empty folders and a token for
  // a session over them.
  void SetUp() override {
    start();
    left = dir.folder("left");
    right = dir.folder("right");
    token = openSession(left, right);
  }

  // Creates the parent folders first, so nested names such as deep/er/one.txt can be written.
  static void put(const std::string& folder, const std::string& name, const std::string& bytes) {
    fs::create_directories(fs::path(folder / fs::path(name)).parent_path());
    std::ofstream(fs::path(folder) / name, std::ios::binary) << bytes;
  }

  test::RawReply ask(const std::string& body, const std::string& method = "POST") {
    return send(method, "/__qb/same", {{"X-QB-Token", token}}, body);
  }

  // The verdicts of a request for `pairs`, each [left, right]; the test fails unless it is 200.
  boost::json::array verdicts(const std::vector<std::pair<std::string, std::string>>& pairs) {
    boost::json::array body;
    for (const auto& [l, r] : pairs) body.push_back(boost::json::array{l, r});
    auto reply = ask(boost::json::serialize(body));
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8");
    // A reply that is not a JSON array gives an empty array, so the size checks fail instead of
    // as_array throwing.
    auto parsed = boost::json::parse(reply.body);
    return parsed.is_array() ? parsed.as_array() : boost::json::array{};
  }

  test::TempDir dir;
  std::string left, right, token;
};

TEST_F(SamePairs, AnswersEachPairInOrderFromItsBytes) {
  // One chunk is 65536 bytes. In big.bin the difference lies at 2 × 65536 + 2 = 131074. For
  // longer-by-a-chunk, and for shorter.txt, the offset is where the shorter file ends: 65536 and
  // 4.
  const std::string chunk(64 << 10, 'a');
  struct Case {
    std::string name, leftBytes, rightBytes, verdict;
  };
  const std::vector<Case> cases = {
      {"same.txt", "hello", "hello", R"({"same":true})"},
      {"empty.txt", "", "", R"({"same":true})"},
      {"first.txt", "hello", "jello", R"({"same":false,"offset":0})"},
      {"last.txt", "hello", "hellO", R"({"same":false,"offset":4})"},
      {"shorter.txt", "hell", "hello", R"({"same":false,"offset":4})"},
      {"empty-left.txt", "", "x", R"({"same":false,"offset":0})"},
      // Over several chunks, the difference in the third; and a chunk's exact multiple.
      {"big.bin", chunk + chunk + "xyz", chunk + chunk + "xyZ", R"({"same":false,"offset":131074})"},
      {"exact.bin", chunk + chunk, chunk + chunk, R"({"same":true})"},
      {"longer-by-a-chunk.bin", chunk, chunk + chunk, R"({"same":false,"offset":65536})"},
      {"deep/er/one.txt", "x", "x", R"({"same":true})"},
      {"a+b c%.txt", "p", "p", R"({"same":true})"},
  };
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& c : cases) {
    put(left, c.name, c.leftBytes);
    put(right, c.name, c.rightBytes);
    std::string encoded = c.name;
    // Percent-encodes %, + and space, with % first so that the % in %2B and %20 is not encoded
    // again. The search resumes after each inserted escape. For example, "a+b c%.txt" becomes
    // "a%2Bb%20c%25.txt".
    for (auto [from, to] : {std::pair{"%", "%25"}, {"+", "%2B"}, {" ", "%20"}}) {
      for (auto at = encoded.find(from); at != std::string::npos;
           at = encoded.find(from, at + std::string_view(to).size())) {
        encoded.replace(at, 1, to);
      }
    }
    pairs.emplace_back(encoded, encoded);
  }
  const auto got = verdicts(pairs);
  ASSERT_EQ(got.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(boost::json::serialize(got[i]), cases[i].verdict) << "case: " << cases[i].name;
  }
}

#ifdef _WIN32
// U+D800 alone, in the program's WTF-8.
const fs::path oddName = std::wstring(L"\xD800-surrogate.txt");
// The lone surrogate's three WTF-8 bytes, percent-encoded as the request must carry them.
constexpr std::string_view oddRaw = "%ED%A0%80-surrogate.txt";
#else
const fs::path oddName = std::string("\xff\xfe-latin1.txt");
// The raw bytes 0xFF 0xFE are not valid UTF-8, so they can only be named percent-encoded.
constexpr std::string_view oddRaw = "%FF%FE-latin1.txt";
#endif

TEST_F(SamePairs, NamesThatAreNotUtf8AreReachedByTheirExactBytes) {
  std::ofstream(fs::path(left) / oddName, std::ios::binary) << "odd";
  std::ofstream(fs::path(right) / oddName, std::ios::binary) << "odD";
  std::error_code error;
  // The error_code overload does not throw; the test is skipped if the file system would not keep
  // the name.
  if (!fs::exists(fs::path(left) / oddName, error)) {
    GTEST_SKIP() << "this file system keeps no such name";
  }
  const auto got = verdicts({{std::string(oddRaw), std::string(oddRaw)}});
  ASSERT_EQ(got.size(), 1u);
  // "odd" and "odD" differ at index 2.
  EXPECT_EQ(boost::json::serialize(got[0]), R"({"same":false,"offset":2})");
}

TEST_F(SamePairs, PairsMayNameDifferentPathsOnEachSide) {
  put(left, "Readme.TXT", "same");
  put(right, "readme.txt", "same");
  // In the body a plus is a plus, not the space it stands for in a query.
  put(left, "a+b.txt", "plus");
  put(right, "a b.txt", "space");
  put(right, "a+b.txt", "plus");
  // Each side names its own file, so Readme.TXT and readme.txt are compared although only their
  // case differs.
  const auto got = verdicts({{"Readme.TXT", "readme.txt"}, {"a+b.txt", "a+b.txt"}});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(boost::json::serialize(got[0]), R"({"same":true})");
  EXPECT_EQ(boost::json::serialize(got[1]), R"({"same":true})");
}

TEST_F(SamePairs, APairThatCannotBeReadSaysWhichSideAndWhy) {
  put(left, "a.txt", "a");
  put(right, "a.txt", "a");
  put(left, "sub/x.txt", "x");
  put(right, "sub/x.txt", "x");
  fs::create_directories(fs::path(right) / "folder.txt");
  put(left, "folder.txt", "f");
  struct Case {
    std::string leftPath, rightPath;
    int status;
    std::string side, text;  // text "" when it is the system's
  };
  // A missing file or a folder gives 404 with the side that failed, left before right. Paths that
  // climb out, begin with "/", double a slash, hold a bad escape, end in "..", or hide ".." and
  // "/" as %2E and %2F give 400 "bad path". The last two show that escapes are decoded before the
  // path is checked.
  const std::vector<Case> cases = {
      {"missing.txt", "a.txt", 404, "left", ""},
      {"a.txt", "missing/deeper.txt", 404, "right", ""},
      {"folder.txt", "folder.txt", 404, "right", "file does not exist"},
      {"", "", 404, "left", "file does not exist"},
      {"sub", "sub", 404, "left", "file does not exist"},
      {"../right/a.txt", "a.txt", 400, "left", "bad path"},
      {"a.txt", "sub/../../left/a.txt", 400, "right", "bad path"},
      {"sub/x.txt/..", "a.txt", 400, "left", "bad path"},
      {"/a.txt", "a.txt", 400, "left", "bad path"},
      {"a.txt", "sub//x.txt", 400, "right", "bad path"},
      {"%zz", "a.txt", 400, "left", "bad path"},
      {"a.txt", "%2E%2E/left/a.txt", 400, "right", "bad path"},
      {"a.txt", "..%2Fleft%2Fa.txt", 400, "right", "bad path"},
  };
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& c : cases) pairs.emplace_back(c.leftPath, c.rightPath);
  // A valid pair after every failing one.
  pairs.emplace_back("a.txt", "a.txt");
  const auto got = verdicts(pairs);
  ASSERT_EQ(got.size(), cases.size() + 1);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const std::string name = "case: " + c.leftPath + " | " + c.rightPath;
    ASSERT_TRUE(got[i].is_object()) << name;
    const auto& v = got[i].as_object();
    EXPECT_FALSE(v.contains("same")) << name;
    EXPECT_EQ(v.at("status").as_int64(), c.status) << name;
    EXPECT_EQ(v.at("side").as_string(), c.side) << name;
    if (!c.text.empty()) {
      EXPECT_EQ(v.at("error").as_string(), c.text) << name;
    }
  }
  // A failed pair does not stop the ones after it.
  EXPECT_EQ(boost::json::serialize(got.back()), R"({"same":true})");
}

TEST_F(SamePairs, ALinkInsideAComparedFolderIsNeverFollowed) {
  const test::TempDir outside;
  const std::string secret = outside.file("secret.txt", "secret");
  put(left, "secret.txt", "secret");
  fs::create_directories(fs::path(right) / "real");
  // One link to a file outside and one to the outside folder. Both are refused on the right side,
  // although the left file holds the same bytes and a followed link would have given same:true.
  if (!test::makeSymlink(secret, (fs::path(right) / "secret.txt").string(), false) ||
      !test::makeSymlink(outside.path().string(), (fs::path(right) / "out").string(), true)) {
    GTEST_SKIP() << "symbolic links cannot be made here";
  }
  const auto got = verdicts({{"secret.txt", "secret.txt"}, {"secret.txt", "out/secret.txt"}});
  ASSERT_EQ(got.size(), 2u);
  for (const auto& v : got) {
    EXPECT_EQ(v.as_object().at("status").as_int64(), 400) << boost::json::serialize(v);
    EXPECT_EQ(v.as_object().at("error").as_string(), "bad path");
    EXPECT_EQ(v.as_object().at("side").as_string(), "right");
  }
}

TEST_F(SamePairs, AFilesSessionComparesItsTwoFilesAndNothingElse) {
  const std::string a = dir.file("a.txt", "one text");
  const std::string b = dir.file("b.txt", "one text");
  // In a session over two files, only the empty path names each file; any other name is a bad
  // path.
  token = openSession(a, b);
  const auto got = verdicts({{"", ""}, {"x", ""}});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(boost::json::serialize(got[0]), R"({"same":true})");
  EXPECT_EQ(got[1].as_object().at("error").as_string(), "bad path");
}

TEST_F(SamePairs, RequestsOutsideTheLimitsAreRefusedWhole) {
  put(left, "a.txt", "a");
  put(right, "a.txt", "a");
  std::string tooMany = "[";
  // i runs from 0 through sameMaxPairs, which makes one pair more than allowed.
  for (std::size_t i = 0; i <= sameMaxPairs; ++i) tooMany += std::string(i ? "," : "") + R"(["a.txt","a.txt"])";
  tooMany += "]";
  // The path alone fills sameBodyLimit, so with the JSON around it the body is over the limit and
  // the HTTP layer refuses it with 413.
  std::string tooLong = R"([[")" + std::string(sameBodyLimit, 'a') + R"(","a.txt"]])";
  struct Case {
    std::string name, method, body;
    int status;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"GET", "GET", "", 404, "404 page not found\n"},
      {"not JSON", "POST", "pairs", 400, "the body is not a list of path pairs\n"},
      {"empty", "POST", "", 400, "the body is not a list of path pairs\n"},
      {"an object", "POST", R"({"a":1})", 400, "the body is not a list of path pairs\n"},
      {"one path", "POST", R"([["a.txt"]])", 400, "the body is not a list of path pairs\n"},
      {"three paths", "POST", R"([["a","b","c"]])", 400, "the body is not a list of path pairs\n"},
      {"a number", "POST", R"([["a.txt",1]])", 400, "the body is not a list of path pairs\n"},
      {"too many pairs", "POST", tooMany, 413, "too many pairs: at most 2000\n"},
      {"body too long", "POST", tooLong, 413, "http: request body too large\n"},
      {"no pairs", "POST", "[]", 200, "[]\n"},
  };
  for (const auto& c : cases) {
    auto reply = ask(c.body, c.method);
    EXPECT_EQ(reply.status, c.status) << "case: " << c.name;
    EXPECT_EQ(reply.body, c.reply) << "case: " << c.name;
  }
  // The most pairs a request may name are all answered.
  std::string most = "[";
  // Exactly sameMaxPairs pairs, the most allowed, all get a verdict.
  for (std::size_t i = 0; i < sameMaxPairs; ++i) most += std::string(i ? "," : "") + R"(["a.txt","a.txt"])";
  most += "]";
  auto reply = ask(most);
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(boost::json::parse(reply.body).as_array().size(), sameMaxPairs);
}

TEST_F(SamePairs, TheGuardsAndTheTokenComeFirst) {
  put(left, "a.txt", "a");
  put(right, "a.txt", "a");
  const std::string body = R"([["a.txt","a.txt"]])";
  // Without a token or with an unknown one the answer is 401. With a valid token, an Origin of
  // null or a cross-site Sec-Fetch-Site header gives 403.
  EXPECT_EQ(send("POST", "/__qb/same", {}, body).status, 401);
  EXPECT_EQ(send("POST", "/__qb/same", {{"X-QB-Token", std::string(64, '0')}}, body).status, 401);
  EXPECT_EQ(send("POST", "/__qb/same", {{"X-QB-Token", token}, {"Origin", "null"}}, body).status,
            403);
  EXPECT_EQ(send("POST", "/__qb/same", {{"X-QB-Token", token}, {"Sec-Fetch-Site", "cross-site"}},
                 body)
                .status,
            403);
}

TEST_F(SamePairs, PairsBeyondTheReadingBudgetAreLeftForTheNextRequest) {
  // One pair reads more than the budget: it is answered whole, and the next one is not started.
  const std::string big(sameReadBudget / 2 + 1, 'b');
  put(left, "big.bin", big);
  put(right, "big.bin", big);
  put(left, "a.txt", "a");
  put(right, "a.txt", "a");
  const auto got = verdicts({{"big.bin", "big.bin"}, {"a.txt", "a.txt"}});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(boost::json::serialize(got[0]), R"({"same":true})");
  const auto rest = verdicts({{"a.txt", "a.txt"}});
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(boost::json::serialize(rest[0]), R"({"same":true})");
}

// A size known from the listing saves the read that finds each file's end, and never hides what
// lies past it in a file that grew, nor mistakes one that shrank.
TEST(ByteComparer, AKnownSizeNeverHidesWhatTheFilesHold) {
  const std::string chunk(64 << 10, 'a');
  struct Case {
    std::string left, right;
    std::optional<std::uint64_t> size;
    std::optional<std::uint64_t> differsAt;  // none: the same bytes
  };
  // The size is a hint. Files longer than it are still read to their end (size 3 with "abcdefgh"
  // against "abcdefgX" gives 7). Files shorter than it still match ("abc" with size 6). With no
  // size, the ends are found by reading.
  const std::vector<Case> cases = {
      {"abcdef", "abcdef", 6, std::nullopt},
      {"abcdef", "abcdeX", 6, 5},
      {"abcdef", "abcdefg", 6, 6},
      {"abcdef", "abcdef", 3, std::nullopt},
      {"abcdefgh", "abcdefgX", 3, 7},
      {"abc", "abc", 6, std::nullopt},
      {"abc", "abcd", 6, 3},
      {chunk + "xyz", chunk + "xyZ", chunk.size() + 3, chunk.size() + 2},
      {chunk + "xyz", chunk + "xyz", chunk.size() + 3, std::nullopt},
      {chunk + "xyz", chunk + "xyz", std::nullopt, std::nullopt},
  };
  const test::TempDir dir;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    auto left = platform::FileReader::open(dir.file("l" + std::to_string(i), c.left));
    auto right = platform::FileReader::open(dir.file("r" + std::to_string(i), c.right));
    ASSERT_TRUE(left && right) << i;
    // A default stop_token can never be asked to stop, so each comparison runs to its end.
    ByteComparer comparer{std::stop_token{}};
    // Returns either SameBytes or DifferAt with the first differing offset.
    const ByteVerdict verdict = comparer.compare(*left, *right, c.size);
    if (c.differsAt) {
      const auto* differ = std::get_if<DifferAt>(&verdict);
      ASSERT_NE(differ, nullptr) << "case " << i;
      EXPECT_EQ(differ->offset, *c.differsAt) << "case " << i;
    } else {
      EXPECT_TRUE(std::holds_alternative<SameBytes>(verdict)) << "case " << i;
    }
  }
}

}  // namespace
}  // namespace qb::service
