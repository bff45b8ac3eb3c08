// GET /__qb/tree over real loopback connections: a folder and the folders below it, breadth
// first, each listing tied to the entry it lists; its refusals and its limits.

#include "service/api_tree.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "support/file_links.h"
#include "support/service_fixture.h"
#include "support/temp_dir.h"

namespace qb::service {
namespace {

namespace fs = std::filesystem;

// Each test starts the service, makes empty "left" and "right" folders in a temporary folder and
// opens a session over them. The token it gets is what ask() sends, so a test that opens another
// session overwrites it.
class ListTree : public test::ServiceTest {
 protected:
  void SetUp() override {
    start();
    left = dir.folder("left");
    right = dir.folder("right");
    token = openSession(left, right);
  }

  // The query goes in after "?" exactly as given, so callers percent-encode it themselves, as in
  // "path=a%2Fb".
  test::RawReply ask(const std::string& query, const std::string& method = "GET") {
    return send(method, "/__qb/tree?" + query, {{"X-QB-Token", token}});
  }

  // The reply's listings by the path of the folder each lists ("" the target), each as its
  // entries' names joined by spaces, "/" after a folder's; checks that every listing after the
  // first names an earlier listing's folder entry.
  std::map<std::string, std::string> listings(const std::string& query) {
    auto reply = ask(query);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8");
    std::map<std::string, std::string> out;
    std::vector<std::string> paths;
    const boost::json::value parsed = boost::json::parse(reply.body);
    const boost::json::array& all = parsed.as_array();
    for (const auto& item : all) {
      const auto& listing = item.as_object();
      std::string path;
      // The first listing is the target's own, so its path is "" and it has no parent.
      if (paths.empty()) {
        EXPECT_FALSE(listing.contains("parent"));
      } else {
        // "parent" indexes an earlier listing in the reply and "entry" indexes that listing's
        // entries.
        const auto parent = static_cast<std::size_t>(listing.at("parent").as_int64());
        const auto entry = static_cast<std::size_t>(listing.at("entry").as_int64());
        EXPECT_LT(parent, paths.size());
        // EXPECT does not end the test, so a bad parent is skipped here rather than used to index
        // out of range.
        if (parent >= paths.size()) continue;
        const auto& holder = all[parent].at("entries").as_array();
        EXPECT_TRUE(holder.at(entry).at("dir").as_bool());
        // The parent path "a" and the entry "b" give "a/b", and the parent "" with the entry "a"
        // gives "a".
        path = (paths[parent].empty() ? "" : paths[parent] + "/") +
               std::string(holder.at(entry).at("name").as_string());
      }
      std::string names;
      for (const auto& e : listing.at("entries").as_array()) {
        names += (names.empty() ? "" : " ") + std::string(e.at("name").as_string()) +
                 (e.at("dir").as_bool() ? "/" : "");
      }
      paths.push_back(path);
      // Keyed by path, the map loses the reply's order, which callers check apart where it
      // matters.
      out[path] = names;
    }
    return out;
  }

  // Writes one byte. The name may hold "/", in which case the folders in between are made first.
  static void put(const std::string& folder, const std::string& name) {
    fs::create_directories(fs::path(folder / fs::path(name)).parent_path());
    std::ofstream(fs::path(folder) / name, std::ios::binary) << "x";
  }

  test::TempDir dir;
  std::string left, right, token;
};

TEST_F(ListTree, ListsEveryFolderBelowTheTargetBreadthFirst) {
  for (const char* name :
       {"top.txt", "a/one.txt", "a/b/two.txt", "a/b/c/three.txt", "d/four.txt"}) {
    put(left, name);
  }
  // A folder with nothing in it still gets a listing of its own, with no names.
  fs::create_directories(fs::path(left) / "empty");
  const std::map<std::string, std::string> whole = {
      {"", "a/ d/ empty/ top.txt"}, {"a", "b/ one.txt"},    {"d", "four.txt"}, {"empty", ""},
      {"a/b", "c/ two.txt"},        {"a/b/c", "three.txt"},
  };
  EXPECT_EQ(listings("side=left&path="), whole);
  // The keys are relative to the asked-for folder, so a/b/c shows as "c".
  EXPECT_EQ(listings("side=left&path=a%2Fb"),
            (std::map<std::string, std::string>{{"", "c/ two.txt"}, {"c", "three.txt"}}));
  // Breadth first: the top's folders come before anything deeper.
  auto reply = ask("side=left");
  const auto parsed = boost::json::parse(reply.body).as_array();
  // The six listings are those of "", a, d, empty, a/b and a/b/c.
  ASSERT_EQ(parsed.size(), 6u);
  // Listings 1 to 3 are a, d and empty, all children of the target. They come before a/b and
  // a/b/c, whose parents are deeper.
  for (std::size_t i = 1; i <= 3; ++i) EXPECT_EQ(parsed[i].at("parent").as_int64(), 0) << i;
}

TEST_F(ListTree, AFolderWhoseNameNoPathCarriesIsLeftToItsOwnRequest) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows makes no name that ends in a period";
#else
  // "odd." shows in the top's listing as a folder but gets no listing of its own, and asking for
  // it by path is refused.
  put(left, "odd./f.txt");
  put(left, "fine/g.txt");
  EXPECT_EQ(listings("side=left"),
            (std::map<std::string, std::string>{{"", "fine/ odd./"}, {"fine", "g.txt"}}));
  EXPECT_EQ(ask("side=left&path=odd.").body, "bad path\n");
#endif
}

TEST_F(ListTree, RefusesWhatTheListingRefuses) {
  put(left, "file.txt");
  put(left, "sub/x.txt");
  // A missing or file path gives 404 with any body. A path that climbs out of the target gives
  // 400, and so does the encoded "%2E%2E%2Fright", which decodes to "../right". An unknown side is
  // also 400, and POST finds no route.
  expectRefusals("/__qb/tree", token,
                 {
                     {"side=left&path=missing", "GET", 404, ""},
                     {"side=left&path=missing/deeper", "GET", 404, ""},
                     {"side=left&path=file.txt", "GET", 404, ""},
                     {"side=left&path=..", "GET", 400, "bad path\n"},
                     {"side=left&path=sub/../..", "GET", 400, "bad path\n"},
                     {"side=left&path=%2E%2E%2Fright", "GET", 400, "bad path\n"},
                     {"side=middle", "GET", 400, "bad path\n"},
                     {"side=left", "POST", 404, "404 page not found\n"},
                 });
  // No token at all gives 401.
  EXPECT_EQ(send("GET", "/__qb/tree?side=left", {}).status, 401);
  // A good token sent with Origin "null" is still refused, with 403.
  EXPECT_EQ(send("GET", "/__qb/tree?side=left", {{"X-QB-Token", token}, {"Origin", "null"}}).status,
            403);
}

TEST_F(ListTree, LinksAreNeitherListedNorFollowed) {
  const test::TempDir outside;
  outside.file("secret.txt", "secret");
  put(left, "real/x.txt");
  // "out" is a link to a folder outside the target. It is missing from every listing, and asking
  // for it or for anything below it gives "bad path".
  if (!test::makeSymlink(outside.path().string(), (fs::path(left) / "out").string(), true)) {
    GTEST_SKIP() << "symbolic links to folders cannot be made here";
  }
  EXPECT_EQ(listings("side=left"),
            (std::map<std::string, std::string>{{"", "real/"}, {"real", "x.txt"}}));
  EXPECT_EQ(ask("side=left&path=out").body, "bad path\n");
  EXPECT_EQ(ask("side=left&path=out/x").body, "bad path\n");
}

TEST_F(ListTree, AFilesSessionHasNoTree) {
  const std::string a = dir.file("a.txt", "a");
  const std::string b = dir.file("b.txt", "b");
  // The new token replaces the folders' session, so ask() below speaks for a session over two
  // files.
  token = openSession(a, b);
  EXPECT_EQ(ask("side=left").status, 404);
  EXPECT_EQ(ask("side=left&path=x").body, "bad path\n");
}

TEST_F(ListTree, StopsBeforeTheListingThatWouldPassTheEntryLimit) {
  // The top's 3 entries and a's 5 make 8; b's 3 would pass a limit of 10, so b is left out and
  // c after it too, although c would fit. The target's own listing is whole whatever the limit.
  for (const char* name : {"a/1", "a/2", "a/3", "a/4", "a/5", "b/1", "b/2", "b/3", "c/1"}) {
    put(left, name);
  }
  // The cases use the tree laid out above: three top entries, five in a, three in b and one in c.
  struct Case {
    std::string limit;
    std::vector<std::string> listed;  // the paths listed, "" the top
  };
  // Limit 11 takes 3+5+3 = 11 and stops before c, which would make 12. Limit 7 stops before a,
  // since 3+5 = 8. No limit, and a number too large to hold, list all four.
  const std::vector<Case> cases = {
      {"", {"", "a", "b", "c"}},
      {"12", {"", "a", "b", "c"}},
      {"11", {"", "a", "b"}},
      {"10", {"", "a"}},
      {"8", {"", "a"}},
      {"7", {""}},
      {"1", {""}},
      {"99999999999999999999999", {"", "a", "b", "c"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> listed;
    // The map comes back sorted by path, which here matches the breadth-first order "", a, b, c.
    for (const auto& [path, names] : listings("side=left&limit=" + c.limit)) listed.push_back(path);
    EXPECT_EQ(listed, c.listed) << "limit " << c.limit;
  }
  // Asked for a with limit 1, a's own five entries still come back whole.
  EXPECT_EQ(listings("side=left&path=a&limit=1").at(""), "1 2 3 4 5");
  // Zero, a negative number, words, a fraction and an explicit plus sign are all refused.
  for (const std::string bad : {"0", "-1", "ten", "1.5", "+3"}) {
    auto reply = ask("side=left&limit=" + bad);
    EXPECT_EQ(reply.status, 400) << bad;
    EXPECT_EQ(reply.body, "bad limit\n") << bad;
  }
}

TEST_F(ListTree, StopsAtTheFolderLimit) {
  // Five more folders than the limit, all of them directly in the target.
  for (std::size_t i = 0; i < treeFolderLimit + 5; ++i) {
    fs::create_directories(fs::path(left) / ("d" + std::to_string(i)));
  }
  auto reply = ask("side=left");
  ASSERT_EQ(reply.status, 200);
  const auto parsed = boost::json::parse(reply.body).as_array();
  // The target's listing counts as one of the treeFolderLimit listings, so only treeFolderLimit -
  // 1 subfolders get theirs.
  EXPECT_EQ(parsed.size(), treeFolderLimit);
  // The target's own listing still names all of its folders.
  EXPECT_EQ(parsed[0].at("entries").as_array().size(), treeFolderLimit + 5);
}

}  // namespace
}  // namespace qb::service
