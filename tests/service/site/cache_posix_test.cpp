// What the cache keeps from other users and from planted entries on Linux: a folder only the
// user can read, and no FIFO or device taken for a file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/url/parse.hpp>
#include <filesystem>
#include <fstream>
#include <memory>

#include "service/site/cache.h"
#include "service/site/site_cache_fixture.h"
#include "support/temp_dir.h"

namespace qb::service {
namespace {

namespace fs = std::filesystem;
using test::makeCache;

Cached page(std::string body) {
  Cached record;
  record.Status = 200;
  record.body = BodyBytes(body);
  return record;
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(CachePosix, TheFolderIsTheUsersAlone) {
  test::TempDir dir;
  const std::string made = dir / "made/cache";
  makeCache(made)->save("/en/", page("a"));
  EXPECT_EQ(modeOf(made), 0700u);

  // A folder an earlier version made open to others is narrowed at the next save.
  const std::string open = dir.folder("open");
  fs::permissions(open, fs::perms::all);
  makeCache(open)->save("/en/", page("a"));
  EXPECT_EQ(modeOf(open), 0700u);
  EXPECT_TRUE(makeCache(open)->load("/en/"));
}

TEST(CachePosix, AFifoIsNoFile) {
  test::TempDir dir;
  auto cache = makeCache(dir.path().string());
  const std::string base = cache->file("/p");
  for (const std::string fifo : {".body", ".json"}) {
    fs::remove(base + ".json");
    fs::remove(base + ".body");
    std::ofstream(base + ".json") << R"({"status":200})";
    std::ofstream(base + ".body") << "stored";
    fs::remove(base + fifo);
    ASSERT_EQ(::mkfifo((base + fifo).c_str(), 0600), 0);
    EXPECT_FALSE(cache->load("/p")) << "case: " << fifo;
  }
}

}  // namespace
}  // namespace qb::service
