// Names whose exact bytes are not valid UTF-8 through the file-access API: bytes that are not
// UTF-8 on Linux, an unpaired UTF-16 surrogate on Windows (kept as WTF-8). Listed shown and
// exactly, and read and written by their exact bytes in the path.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <filesystem>
#include <fstream>

#include "base/utf8.h"
#include "service/raw_name.h"
#include "support/service_fixture.h"
#include "support/temp_dir.h"

namespace qb::service {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
// U+D800 alone, in the program's WTF-8.
const fs::path oddName = std::wstring(L"\xD800-surrogate.txt");
// oddBytes is the name as the file-access API sees it, oddRaw its percent-encoded exact form and
// oddShown the form a listing displays, where each byte of the invalid sequence shows as one
// U+FFFD.
const std::string oddBytes = "\xED\xA0\x80-surrogate.txt";
constexpr std::string_view oddRaw = "%ED%A0%80-surrogate.txt";
constexpr std::string_view oddShown = "\uFFFD\uFFFD\uFFFD-surrogate.txt";
#else
const fs::path oddName = std::string("\xff\xfe-latin1.txt");
const std::string oddBytes = "\xff\xfe-latin1.txt";
constexpr std::string_view oddRaw = "%FF%FE-latin1.txt";
constexpr std::string_view oddShown = "\uFFFD\uFFFD-latin1.txt";
#endif

TEST(RawName, ShownAndExactFormsOfAName) {
  struct Case {
    std::string bytes, shown, encoded;
    bool valid;
  };
  // Percent encoding keeps ASCII letters, digits, '.' and '-', and writes every other byte, space,
  // '+' and '%' included, as %XX in uppercase hex. Decoding that gives back exactly the original
  // bytes even when they are not UTF-8.
  const Case cases[] = {
      {"plain.txt", "plain.txt", "plain.txt", true},
      {"ü 比较+%.txt", "ü 比较+%.txt", "%C3%BC%20%E6%AF%94%E8%BE%83%2B%25.txt", true},
      {"\xff\xfe-latin1.txt", "\uFFFD\uFFFD-latin1.txt", "%FF%FE-latin1.txt", false},
      {"\xED\xA0\x80-x", "\uFFFD\uFFFD\uFFFD-x", "%ED%A0%80-x", false},  // a WTF-8 surrogate
      {"caf\xe9", "caf\uFFFD", "caf%E9", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::validUtf8(c.bytes), c.valid) << c.encoded;
    EXPECT_EQ(shownName(c.bytes), c.shown) << c.encoded;
    EXPECT_EQ(percentEncoded(c.bytes), c.encoded);
    EXPECT_EQ(percentDecoded(c.encoded), c.bytes) << c.encoded;
  }
  // A '%' not followed by two hex digits makes the whole decode fail rather than being passed
  // through.
  for (const char* broken : {"%", "%4", "%GG", "a%2"}) {
    EXPECT_FALSE(percentDecoded(broken)) << broken;
  }
}

class RawNames : public test::ServiceTest {
 protected:
  void SetUp() override {
    start();
    const fs::path left = dir.path() / "left";
    fs::create_directories(left);
    std::error_code error;
    // The odd name is made before the session: a file system that refuses or rewrites such a name
    // skips the test instead of failing it.
    std::ofstream(left / oddName, std::ios::binary) << "odd";
    if (!fs::exists(left / oddName, error)) {
      GTEST_SKIP() << "this file system keeps no such name";
    }
    // The left folder goes in by its exact bytes as "leftRaw" beside a "left" of "x", and the
    // right one as a plain JSON string. The listing below must show the folder named by the raw
    // form. The token returned is needed on every later call.
    auto reply = control("POST", "/__qb/control/session",
                         "{\"left\":\"x\",\"leftRaw\":\"" + percentEncoded(left.string()) +
                             "\",\"right\":" +
                             boost::json::serialize(boost::json::value(left.string())) + "}");
    ASSERT_EQ(reply.status, 200) << reply.body;
    token = std::string(boost::json::parse(reply.body).at("token").as_string());
  }

  test::RawReply call(const std::string& method, const std::string& route,
                      const std::string& path, const std::string& body = "") {
    // Every call works on the left side, and `path` goes into the query as given, so it must
    // already be percent-encoded.
    return send(method, route + "?side=left&path=" + path, {{"X-QB-Token", token}}, body);
  }

  test::TempDir dir;
  std::string token;
};

TEST_F(RawNames, AreListedShownAndExactAndReachedByTheirBytes) {
  auto listed = call("GET", "/__qb/list", "");
  ASSERT_EQ(listed.status, 200) << listed.body;
  const auto entries = boost::json::parse(listed.body).as_array();
  // The left folder holds only the odd file, so exactly one entry is expected.
  ASSERT_EQ(entries.size(), 1u) << listed.body;
  const auto& entry = entries[0].as_object();
  EXPECT_EQ(entry.at("name").as_string(), oddShown);
  EXPECT_EQ(entry.at("rawName").as_string(), oddRaw);

  // The raw form reaches the same file for reading, for its status and for writing, and the PUT
  // must change the bytes on disk under the odd name.
  const std::string path(oddRaw);
  EXPECT_EQ(call("GET", "/__qb/file", path).body, "odd");
  auto stat = call("GET", "/__qb/stat", path);
  ASSERT_EQ(stat.status, 200) << stat.body;
  EXPECT_EQ(boost::json::parse(stat.body).at("rawName").as_string(), oddRaw);
  auto written = call("PUT", "/__qb/file", path, "changed");
  EXPECT_EQ(written.status, 200) << written.body;
  EXPECT_EQ(test::contentOf(dir.path() / "left" / oddName), "changed");
  // A name shown with U+FFFD names another entry, which does not exist.
  EXPECT_EQ(call("GET", "/__qb/file", percentEncoded(std::string(oddShown))).status, 404);
}

}  // namespace
}  // namespace qb::service
