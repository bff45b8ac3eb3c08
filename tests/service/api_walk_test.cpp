// GET /__qb/walk over real loopback connections: both trees listed together, breadth first, the
// files of one name and size compared while their folders are open, and the refusals and limits.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "service/api_tree.h"
#include "support/file_links.h"
#include "support/service_fixture.h"
#include "support/temp_dir.h"

namespace qb::service {
namespace {

namespace fs = std::filesystem;

// Each test starts the service with two empty folders, "left" and "right", and a session over
// them. Each test here walks that pair.
class WalkPair : public test::ServiceTest {
 protected:
  void SetUp() override {
    // Every limit but the clock's: Wine takes seconds for what these tests walk.
    setWalkTimeBudgetForTests(std::chrono::minutes(10));
    start();
    left = dir.folder("left");
    right = dir.folder("right");
    token = openSession(left, right);
  }

  // The walk's time budget is set by a free function and outlives this fixture, so it is put back
  // to walkTimeBudget after the base teardown. Tests that follow then see the default.
  void TearDown() override {
    test::ServiceTest::TearDown();
    setWalkTimeBudgetForTests(walkTimeBudget);
  }

  test::RawReply ask(const std::string& query, const std::string& method = "GET") {
    return send(method, "/__qb/walk?" + query, {{"X-QB-Token", token}});
  }

  // Like the tree test's put(), but writes the given bytes, which may be empty.
  static void put(const std::string& folder, const std::string& name, const std::string& bytes) {
    fs::create_directories(fs::path(folder / fs::path(name)).parent_path());
    std::ofstream(fs::path(folder) / name, std::ios::binary) << bytes;
  }

  // The reply's pairs by the path of the left folder each lists ("" the target), each as
  // "LEFT | RIGHT" (names joined by spaces, "/" after a folder's) and, with verdicts,
  // " | same: NAMES | differ: NAME@OFFSET ..."; checks that every pair after the first names a
  // folder of one name in an earlier pair.
  std::map<std::string, std::string> pairs(const std::string& query) {
    auto reply = ask(query);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8");
    std::map<std::string, std::string> out;
    std::vector<std::string> paths;
    const boost::json::value parsed = boost::json::parse(reply.body);
    const boost::json::array& all = parsed.as_array();
    // An entry is a short JSON array whose first element is the name.
    const auto nameOf = [](const boost::json::value& e) {
      return std::string(e.at(0).as_string());
    };
    const auto names = [&](const boost::json::array& entries) {
      std::string text;
      for (const auto& e : entries) {
        const auto& short_ = e.as_array();
        // A folder's entry has four elements, the fourth being 1. A file's entry has three, name,
        // size and time, or five when its name is not UTF-8, with 0 in the fourth place.
        const bool dir = short_.size() > 3 && short_.at(3).as_int64() == 1;
        text += (text.empty() ? "" : " ") + nameOf(e) + (dir ? "/" : "");
      }
      return text;
    };
    for (const auto& item : all) {
      const auto& pair = item.as_object();
      const auto& ls = pair.at("left").as_array();
      const auto& rs = pair.at("right").as_array();
      std::string path;
      // "entry" holds two indexes, one into the parent pair's left entries and one into its right
      // entries, and both must name the same folder.
      if (!paths.empty()) {
        const auto parent = static_cast<std::size_t>(pair.at("parent").as_int64());
        const auto& entry = pair.at("entry").as_array();
        EXPECT_LT(parent, paths.size());
        if (parent >= paths.size()) continue;
        const auto& l =
            all[parent].at("left").as_array().at(static_cast<std::size_t>(entry.at(0).as_int64()));
        const auto& r =
            all[parent].at("right").as_array().at(static_cast<std::size_t>(entry.at(1).as_int64()));
        EXPECT_EQ(nameOf(l), nameOf(r));
        path = (paths[parent].empty() ? "" : paths[parent] + "/") + nameOf(l);
      } else {
        EXPECT_FALSE(pair.contains("parent"));
      }
      std::string text = names(ls) + " | " + names(rs);
      // "same" and "differ" appear only when content=1 was asked for.
      if (pair.contains("same")) {
        std::string same, differ;
        // Each "same" item is [left index, right index], and each names the same file on both
        // sides.
        for (const auto& v : pair.at("same").as_array()) {
          const auto& at = v.as_array();
          EXPECT_EQ(nameOf(ls.at(static_cast<std::size_t>(at.at(0).as_int64()))),
                    nameOf(rs.at(static_cast<std::size_t>(at.at(1).as_int64()))));
          same += " " + nameOf(ls.at(static_cast<std::size_t>(at.at(0).as_int64())));
        }
        // Each "differ" item adds a third number, the offset of the first byte that differs. For
        // "hello" against "hellO" that is 4.
        for (const auto& v : pair.at("differ").as_array()) {
          const auto& at = v.as_array();
          differ += " " + nameOf(ls.at(static_cast<std::size_t>(at.at(0).as_int64()))) + "@" +
                    std::to_string(at.at(2).as_int64());
        }
        text += " | same:" + same + " | differ:" + differ;
      }
      paths.push_back(path);
      out[path] = text;
    }
    return out;
  }

  test::TempDir dir;
  std::string left, right, token;
};

TEST_F(WalkPair, ListsBothTreesAndComparesTheFilesOfOneNameAndSize) {
  // 64 KiB is 65536 bytes, so "xyz" against "xyZ" first differs at 65536 + 2 = 65538.
  const std::string chunk(64 << 10, 'a');
  for (const auto& [name, l, r] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"same.txt", "hello", "hello"},
           {"bytes.txt", "hello", "hellO"},
           {"size.txt", "hello", "hello!"},
           {"empty.txt", "", ""},
           {"a/b/c/deep.txt", "one", "two"},
           {"a/b/c/big.bin", chunk + "xyz", chunk + "xyZ"},
           {"a/both.txt", "x", "x"},
       }) {
    put(left, name, l);
    put(right, name, r);
  }
  // The expected result below shows what is left uncompared: size.txt (sizes differ), empty.txt
  // (nothing to read), kind (a file on one side, a folder on the other), Case and CASE (names
  // differ only in case) and the one-sided names. None of these appears under same or differ, and
  // none gets a pair of its own.
  put(left, "only-left.txt", "l");
  put(right, "only-right/x.txt", "r");
  put(left, "kind", "a file on the left");
  put(right, "kind/x.txt", "a folder on the right");
  put(left, "Case/x.txt", "names differ in case");
  put(right, "CASE/x.txt", "names differ in case");

  const std::map<std::string, std::string> whole = {
      {"",
       "Case/ a/ bytes.txt empty.txt kind only-left.txt same.txt size.txt | "
       "CASE/ a/ bytes.txt empty.txt kind/ only-right/ same.txt size.txt | "
       "same: same.txt | differ: bytes.txt@4"},
      {"a", "b/ both.txt | b/ both.txt | same: both.txt | differ:"},
      {"a/b", "c/ | c/ | same: | differ:"},
      {"a/b/c", "big.bin deep.txt | big.bin deep.txt | same: | differ: big.bin@65538 deep.txt@0"},
  };
  // Empty left= and right= walk from the session's folders themselves.
  EXPECT_EQ(pairs("left=&right=&content=1"), whole);

  // Without content=1 only the listings; a pair below the targets walks from there, and the two
  // sides may name folders of other names.
  EXPECT_EQ(pairs("left=a&right=a"),
            (std::map<std::string, std::string>{{"", "b/ both.txt | b/ both.txt"},
                                                {"b", "c/ | c/"},
                                                {"b/c", "big.bin deep.txt | big.bin deep.txt"}}));
  // The two targets may have different names. Their pair is keyed "" and holds only x.txt.
  EXPECT_EQ(pairs("left=Case&right=CASE&content=1"),
            (std::map<std::string, std::string>{{"", "x.txt | x.txt | same: x.txt | differ:"}}));
}

TEST_F(WalkPair, EntriesComeInShortForm) {
  put(left, "f.txt", "12345");
  put(right, "f.txt", "12345");
  fs::create_directories(fs::path(left) / "d");
  // The time is in nanoseconds, and the reply carries it in milliseconds, cut down to
  // 1700000000123.
  ASSERT_TRUE(
      test::setModifiedTime((fs::path(left) / "f.txt").string(), 1'700'000'000'123'456'789));
  auto reply = ask("left=&right=");
  ASSERT_EQ(reply.status, 200) << reply.body;
  const auto parsed = boost::json::parse(reply.body).as_array();
  ASSERT_EQ(parsed.size(), 1u);
  const auto& ls = parsed[0].at("left").as_array();
  ASSERT_EQ(ls.size(), 2u);
  // The folder "d" sorts before "f.txt" and is the one of four elements.
  EXPECT_EQ(ls[0].as_array().size(), 4u);
  EXPECT_EQ(ls[0].at(0).as_string(), "d");
  EXPECT_EQ(ls[0].at(3).as_int64(), 1);
  EXPECT_EQ(boost::json::serialize(ls[1]), R"(["f.txt",5,1700000000123])");
  // Without content=1 nothing is compared.
  EXPECT_FALSE(parsed[0].as_object().contains("same"));
}

TEST_F(WalkPair, ANameThatIsNotUtf8CarriesItsBytes) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows names are UTF-16";
#else
  // The name holds byte 0xFF, which is not valid UTF-8.
  put(left, "a\xff.txt", "x");
  put(right, "a\xff.txt", "x");
  auto reply = ask("left=&right=&content=1");
  ASSERT_EQ(reply.status, 200) << reply.body;
  const auto pair = boost::json::parse(reply.body).as_array().at(0);
  // The shown name carries the replacement character U+FFFD in place of the byte. The fifth
  // element carries the real bytes percent-encoded, after a 0 for "not a folder".
  EXPECT_EQ(boost::json::serialize(pair.at("left").at(0)),
            "[\"a\xEF\xBF\xBD.txt\",1," + std::to_string(pair.at("left").at(0).at(2).as_int64()) +
                R"(,0,"a%FF.txt"])");
  // The bad name does not stop the compare: both one-byte files are read and found the same.
  EXPECT_EQ(boost::json::serialize(pair.at("same")), "[[0,0]]");
#endif
}

TEST_F(WalkPair, RefusesWhatTheListingRefusesOnEitherSide) {
  put(left, "file.txt", "x");
  put(right, "file.txt", "x");
  put(left, "sub/x.txt", "x");
  // Either side can cause the refusal. right=sub is missing only on the right, and the encoded
  // right path decodes to "../left".
  expectRefusals("/__qb/walk", token,
                 {
                     {"left=missing&right=", "GET", 404, ""},
                     {"left=&right=sub", "GET", 404, ""},
                     {"left=file.txt&right=file.txt", "GET", 404, ""},
                     {"left=..&right=", "GET", 400, "bad path\n"},
                     {"left=&right=%2E%2E%2Fleft", "GET", 400, "bad path\n"},
                     {"left=&right=", "POST", 404, "404 page not found\n"},
                 });
  EXPECT_EQ(send("GET", "/__qb/walk?left=&right=", {}).status, 401);
}

TEST_F(WalkPair, LinksAreNeitherListedNorFollowed) {
  const test::TempDir outside;
  outside.file("secret.txt", "secret");
  put(left, "real/x.txt", "x");
  put(right, "real/x.txt", "x");
  put(right, "out/secret.txt", "secret");
  // The left "out" is a link, while the right "out" is a real folder holding its own secret.txt.
  if (!test::makeSymlink(outside.path().string(), (fs::path(left) / "out").string(), true)) {
    GTEST_SKIP() << "symbolic links to folders cannot be made here";
  }
  // The right lists "out/", but the left leaves it out, so "out" gets no pair and neither folder
  // behind it is read.
  EXPECT_EQ(
      pairs("left=&right=&content=1"),
      (std::map<std::string, std::string>{{"", "real/ | out/ real/ | same: | differ:"},
                                          {"real", "x.txt | x.txt | same: x.txt | differ:"}}));
  EXPECT_EQ(ask("left=out&right=out").body, "bad path\n");
}

TEST_F(WalkPair, EachVerdictOfAFolderOfManyFilesIsItsOwnPairs) {
  // Enough pairs that two threads share them; every third differs at a byte of its own.
  std::string same = "same:", differ = "differ:", names;
  for (int k = 0; k < 30; ++k) {
    // The leading zero keeps the names sorting in the order of k, f00 to f29.
    const std::string name = "f" + std::string(k < 10 ? "0" : "") + std::to_string(k);
    // Each file is 1000 + 300k bytes long, so the changed byte at k*30 always lies inside it. For
    // f03 that is offset 90 in a 1900-byte file.
    std::string bytes(1000 + k * 300, static_cast<char>('a' + k % 26));
    put(left, name, bytes);
    // Only the right copy gets the changed byte, because the left one has already been written.
    if (k % 3 == 0) bytes[static_cast<std::size_t>(k * 30)] = '!';
    put(right, name, bytes);
    names += (names.empty() ? "" : " ") + name;
    if (k % 3 == 0) {
      differ += " " + name + "@" + std::to_string(k * 30);
    } else {
      same += " " + name;
    }
  }
  EXPECT_EQ(pairs("left=&right=&content=1"),
            (std::map<std::string, std::string>{
                {"", names + " | " + names + " | " + same + " | " + differ}}));
}

TEST_F(WalkPair, PutsEachPairOnALineAndSendsALargeWalkAsItGoes) {
  // About 160 KiB of listings: more than the server holds back to learn a reply's length.
  const std::string name(60, 'n');
  for (int d = 0; d < 200; ++d) {
    for (int f = 0; f < 6; ++f) {
      const std::string file = "d" + std::to_string(d) + "/" + name + std::to_string(f);
      put(left, file, "x");
      put(right, file, "x");
    }
  }
  auto reply = ask("left=&right=&content=1");
  ASSERT_EQ(reply.status, 200);
  // The reply is sent in chunks as it is made, so no length is known up front.
  EXPECT_EQ(reply.header("Transfer-Encoding"), "chunked");
  EXPECT_FALSE(reply.hasHeader("Content-Length"));
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < reply.body.size();) {
    const auto end = reply.body.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "the reply ends in a line feed";
    lines.push_back(reply.body.substr(at, end - at));
    at = end + 1;
  }
  // 203 lines are "[", one pair for the target and one for each of the 200 folders, and "]".
  ASSERT_EQ(lines.size(), 203u);
  EXPECT_EQ(lines.front(), "[");
  EXPECT_EQ(lines.back(), "]");
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    std::string line = lines[i];
    // Every pair but the last is followed by a comma on its own line.
    EXPECT_EQ(line.ends_with(','), i + 2 < lines.size()) << line;
    if (line.ends_with(',')) line.pop_back();
    const auto pair = boost::json::parse(line).as_object();
    // The target's pair lists the 200 folders and compares nothing. Every other pair lists six
    // files, all the same.
    EXPECT_EQ(pair.at("left").as_array().size(), i == 1 ? 200u : 6u);
    EXPECT_EQ(pair.at("same").as_array().size(), i == 1 ? 0u : 6u);
  }
}

TEST_F(WalkPair, StopsAtTheFolderLimit) {
  for (std::size_t i = 0; i < walkFolderLimit + 5; ++i) {
    fs::create_directories(fs::path(left) / ("d" + std::to_string(i)));
    fs::create_directories(fs::path(right) / ("d" + std::to_string(i)));
  }
  auto reply = ask("left=&right=");
  ASSERT_EQ(reply.status, 200);
  const auto parsed = boost::json::parse(reply.body).as_array();
  // The target's pair is one of the walkFolderLimit pairs, and its right listing still names every
  // folder.
  EXPECT_EQ(parsed.size(), walkFolderLimit);
  EXPECT_EQ(parsed[0].at("right").as_array().size(), walkFolderLimit + 5);
}

TEST_F(WalkPair, OnceItsTimeIsSpentAnswersTheTargetsListingsAlone) {
  put(left, "f.txt", "x");
  put(right, "f.txt", "x");
  put(left, "sub/g.txt", "y");
  put(right, "sub/g.txt", "y");
  // A budget of zero is spent before any work starts. TearDown puts it back.
  setWalkTimeBudgetForTests(std::chrono::milliseconds(0));
  // Even the target's own f.txt goes uncompared.
  EXPECT_EQ(
      pairs("left=&right=&content=1"),
      (std::map<std::string, std::string>{{"", "f.txt sub/ | f.txt sub/ | same: | differ:"}}));
}

TEST_F(WalkPair, APairPastTheReadingBudgetIsLeftAndTheOthersAreCompared) {
  // One byte over half the reading budget on each side, so comparing this pair would read past the
  // budget.
  const std::string big(walkReadBudget / 2 + 1, 'b');
  put(left, "a-big.bin", big);
  put(right, "a-big.bin", big);
  put(left, "b.txt", "b");
  put(right, "b.txt", "b");
  // a-big.bin sorts first and is left out of both same and differ, yet b.txt after it is still
  // compared.
  EXPECT_EQ(pairs("left=&right=&content=1"),
            (std::map<std::string, std::string>{
                {"", "a-big.bin b.txt | a-big.bin b.txt | same: b.txt | differ:"}}));
}

TEST_F(WalkPair, AFilesSessionHasNoWalk) {
  // With a session over two files there is no walk, and any path is "bad path".
  token = openSession(dir.file("a.txt", "a"), dir.file("b.txt", "b"));
  EXPECT_EQ(ask("left=&right=").status, 404);
  EXPECT_EQ(ask("left=x&right=x").body, "bad path\n");
}

}  // namespace
}  // namespace qb::service
