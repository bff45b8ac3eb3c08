// A local process that can write inside a compared folder swaps a folder of the way, and the
// file at its end, for links to an outside folder, again and again, while the page reads,
// writes, creates and deletes through the file-access API. Nothing outside may be touched.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "support/file_links.h"
#include "support/scoped_environment.h"
#include "support/service_fixture.h"
#include "support/temp_dir.h"

namespace qb::service {
namespace {

namespace fs = std::filesystem;

// How long the swapping goes on while the page works.
constexpr auto raceDuration = std::chrono::seconds(20);

const std::string sep(1, std::filesystem::path::preferred_separator);

constexpr std::string_view outsideContent = "outside: must never be read or changed";

// Every file below `root` with its content, and every folder with an empty one.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    found[name] = entry.is_regular_file() ? test::contentOf(entry.path().string()) : "";
  }
  return found;
}

struct Mode {
  const char* name;
  bool permanentDelete;
};

void PrintTo(const Mode& mode, std::ostream* out) { *out << mode.name; }

class EscapeRace : public test::ServiceTest, public ::testing::WithParamInterface<Mode> {
 protected:
  void SetUp() override {
#ifdef _WIN32
    if (!GetParam().permanentDelete) GTEST_SKIP() << "the Recycle Bin is not the test's own here";
#endif
    // The trash of this test, which the service finds from the environment at each delete.
    env.set("XDG_DATA_HOME", (dir.path() / "data").string());
    config.PermanentDelete = GetParam().permanentDelete;
    start();
    left = dir.folder("left");
    dir.folder("left/sub");
    dir.file("left/sub/f.txt", "inside");
    outside = dir.folder("outside");
    dir.file("outside/f.txt", std::string(outsideContent));
    dir.file("outside/victim.txt", std::string(outsideContent));
    // The links the swapper puts in place: the folder "sub" and the file "sub/f.txt".
    if (!test::makeSymlink(outside, (fs::path(left) / "sub-link").string(), true) ||
        !test::makeSymlink((fs::path(outside) / "f.txt").string(),
                           (fs::path(left) / "sub" / "f-link").string(), false)) {
      GTEST_SKIP() << "symbolic links cannot be made here";
    }
    auto reply = control("POST", "/__qb/control/session",
                         R"({"left":)" + boost::json::serialize(boost::json::value(left)) +
                             R"(,"right":)" + boost::json::serialize(boost::json::value(left)) +
                             "}");
    ASSERT_EQ(reply.status, 200) << reply.body;
    token = std::string(boost::json::parse(reply.body).at("token").as_string());
  }

  test::RawReply call(const std::string& method, const std::string& route,
                      const std::string& path, const std::string& body = "") {
    return send(method, route + "?side=left&path=" + path, {{"X-QB-Token", token}}, body);
  }

  test::TempDir dir;
  test::ScopedEnvironment env;
  std::string left, outside, token;
};

TEST_P(EscapeRace, ASwappedFolderOrFileNeverLeadsOutside) {
  const auto before = snapshot(outside);
  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  // Exchanges atomically, so that at every moment one of the two names is the real entry and
  // the other the link.
  std::thread swapper([&] {
    while (!stop) {
      test::exchangeNames(left, "sub", "sub-link");
      test::exchangeNames(left + sep + "sub", "f.txt", "f-link");
      test::exchangeNames(left + sep + "sub-link", "f.txt", "f-link");
      ++swaps;
    }
  });

  std::atomic<long> reads{0}, readOutside{0}, writes{0}, made{0}, deleted{0};
  const auto worker = [&](int id) {
    for (long round = 0; !stop; ++round) {
      const std::string n = std::to_string(id) + "-" + std::to_string(round);
      auto read = call("GET", "/__qb/file", "sub/f.txt");
      if (read.status == 200) ++reads;
      if (read.body == outsideContent) ++readOutside;
      if (call("PUT", "/__qb/file", "sub/f.txt", "written " + n).status == 200) ++writes;
      if (call("PUT", "/__qb/file", "sub/new-" + n + ".txt", "new").status == 200) ++writes;
      if (call("POST", "/__qb/mkdir", "sub/dir-" + n).status == 204) ++made;
      // A file of the victim's name inside, so that a delete has something to find there too.
      call("PUT", "/__qb/file", "sub/victim.txt", "inside victim");
      if (call("POST", "/__qb/delete", "sub/victim.txt").status == 204) ++deleted;
    }
  };
  std::vector<std::thread> workers;
  for (int id = 0; id < 4; ++id) workers.emplace_back(worker, id);
  std::this_thread::sleep_for(raceDuration);
  stop = true;
  for (auto& thread : workers) thread.join();
  swapper.join();

  // What the race did, in the test's XML report.
  for (const auto& [name, count] : {std::pair{"swaps", swaps.load()}, {"reads", reads.load()},
                                    {"writes", writes.load()}, {"folders", made.load()},
                                    {"deletes", deleted.load()}}) {
    RecordProperty(name, std::to_string(count));
  }
  EXPECT_EQ(readOutside, 0) << "of " << reads << " reads";
  EXPECT_EQ(snapshot(outside), before);
  // The race ran: links were in place while requests went through, which both reached their
  // targets and were refused.
  EXPECT_GT(swaps, 1000);
  EXPECT_GT(reads, 0);
  EXPECT_GT(writes, 0);
  EXPECT_GT(made, 0);
  EXPECT_GT(deleted, 0);
#ifndef _WIN32
  if (!GetParam().permanentDelete) {
    // Every trashed item came from inside.
    const fs::path info = dir.path() / "data" / "Trash" / "info";
    ASSERT_TRUE(fs::exists(info));
    for (const auto& record : fs::directory_iterator(info)) {
      const std::string text = test::contentOf(record.path().string());
      EXPECT_NE(text.find("Path=" + left + "/sub"), std::string::npos) << text;
    }
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(Deletes, EscapeRace,
                         ::testing::Values(Mode{"ForGood", true}, Mode{"ToTheTrash", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qb::service
