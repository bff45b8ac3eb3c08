/*
 * Checks how the service describes folder entries. entryOf turns a platform::FileInfo into an
 * Entry with its modification time in milliseconds, and toJSON with base::encodeJSON writes single
 * entries and lists. listDir lists an opened folder, and writeFile writes to a path that resolve
 * produced. Two local helpers take the same route the service takes, opening with
 * platform::Folder::open or resolving against a Session, and pass their errors on unchanged. Each
 * test builds its tree in a test::TempDir.
 */
#include "service/entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/json_encode.h"
#include "platform/path_syntax.h"
#include "service/session_paths.h"
#include "support/file_links.h"
#include "support/temp_dir.h"

namespace qb::service {
namespace {

namespace fs = std::filesystem;

using test::contentOf;

// The listing of the folder at `path`.
Result<std::vector<Entry>> listDir(const std::string& path) {
  // Errors of Folder::open are returned as they are, not wrapped.
  auto folder = platform::Folder::open(path);
  if (!folder) return std::unexpected(folder.error());
  return service::listDir(*folder);
}

// writeFile of `relative` below the compared folder `root`.
Result<Entry> writeBelow(const std::string& root, const std::string& relative,
                         std::string_view bytes) {
  // The session's last two fields are both `root`, so resolving `relative` on the left side gives
  // a path below `root`.
  const Session session{"folders", "code", root, root};
  auto target = resolve(session, "left", relative);
  if (!target) return std::unexpected(target.error());
  return writeFile(*target, bytes);
}

// The time is cut by floor division, not toward zero. 1'999'999'000 ns is 1999.999999 ms and gives
// 1999. -1'000'001 ns is -1.000001 ms and gives -2, where truncation would give -1, and even -1 ns
// gives -1 rather than 0.
TEST(EntryOf, CutsTheTimeToTheMillisecondItFallsIn) {
  struct Case {
    std::int64_t ns;
    std::int64_t ms;
  };
  const auto cases = std::to_array<Case>({
      {0, 0},
      {999'999, 0},
      {1'000'000, 1},
      {1'999'999'000, 1999},  // 1970-01-01T00:00:01.999999Z
      {946684799'123456700, 946684799'123},
      // Before 1970 the cut goes to the earlier millisecond, as after it.
      {-1, -1},
      {-999'999, -1},
      {-1'000'000, -1},
      {-1'000'001, -2},
      {-1'999'999'000, -2000},
  });
  for (const auto& c : cases) {
    const platform::FileInfo info{.isDir = false, .special = false, .size = 7, .mtimeNs = c.ns};
    EXPECT_EQ(entryOf("x", info).Mtime, c.ms) << "case: " << c.ns;
  }
  const Entry entry = entryOf("name.txt", {.isDir = true, .special = false, .size = 42});
  EXPECT_EQ(entry.Name, "name.txt");
  EXPECT_TRUE(entry.Dir);
  EXPECT_EQ(entry.Size, 42);
}

TEST(EntryJSON, WritesTheFourKeysInOrderAndAnEmptyListAsAnArray) {
  const Entry file{"a<b>.txt", false, 12, -5};
  const Entry folder{"sub", true, 0, 1999};
  EXPECT_EQ(base::encodeJSON(toJSON(file)),
            R"({"name":"a\u003cb\u003e.txt","dir":false,"size":12,"mtime":-5})");
  const std::array entries = {file, folder};
  EXPECT_EQ(base::encodeJSON(toJSON(entries)),
            R"([{"name":"a\u003cb\u003e.txt","dir":false,"size":12,"mtime":-5},)"
            R"({"name":"sub","dir":true,"size":0,"mtime":1999}])");
  EXPECT_EQ(base::encodeJSON(toJSON(std::span<const Entry>())), "[]");
}

// Byte order puts capitals first, because 'B' and 'C' (0x42, 0x43) sort before 'a' (0x61).
TEST(ListDir, ListsByNameInByteOrderWithWhatEachEntryIs) {
  test::TempDir dir;
  const std::string folder = dir.folder("folder");
  const std::string a = dir.file("folder/a", "aaa");
  dir.file("folder/b", "bb");
  dir.folder("folder/C");
#ifndef _WIN32
  dir.file("folder/B", "B");  // needs a case-sensitive file system
#endif
  // 1'999'999'000 ns becomes the Mtime of 1999 checked below.
  ASSERT_TRUE(test::setModifiedTime(a, 1'999'999'000));
  auto listed = listDir(folder);
  ASSERT_TRUE(listed) << listed.error().message;
  std::vector<std::string> names;
  for (const Entry& entry : *listed) names.push_back(entry.Name);
  const std::vector<std::string> expected = {
#ifndef _WIN32
      "B",
#endif
      "C",
      "a",
      "b",
  };
  ASSERT_EQ(names, expected);
  // The find_if result is dereferenced without a check, which holds because the ASSERT above has
  // shown that every name is present.
  const auto named = [&](std::string_view name) {
    return *std::find_if(listed->begin(), listed->end(),
                         [&](const Entry& entry) { return entry.Name == name; });
  };
  EXPECT_TRUE(named("C").Dir);
  EXPECT_FALSE(named("a").Dir);
  EXPECT_EQ(named("a").Size, 3);
  EXPECT_EQ(named("a").Mtime, 1999);
  EXPECT_FALSE(named("b").Dir);
  EXPECT_EQ(named("b").Size, 2);
}

// The link points at a folder inside, yet it is not listed. The test is skipped where makeSymlink
// fails.
TEST(ListDir, LeavesOutLinks) {
  test::TempDir dir;
  const std::string folder = dir.folder("folder");
  dir.folder("folder/inner");
  dir.file("folder/file.txt");
  if (!test::makeSymlink(dir / "folder/inner", dir / "folder/link", true)) {
    GTEST_SKIP() << "symbolic links to folders cannot be made here";
  }
  auto listed = listDir(folder);
  ASSERT_TRUE(listed) << listed.error().message;
  std::vector<std::string> names;
  for (const Entry& entry : *listed) names.push_back(entry.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"file.txt", "inner"}));
}

TEST(ListDir, AnEmptyFolderGivesAnEmptyList) {
  test::TempDir dir;
  auto listed = listDir(dir.folder("empty"));
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_TRUE(listed->empty());
  EXPECT_EQ(base::encodeJSON(toJSON(*listed)), "[]");
}

// A missing folder must give an error that isNotFound reports. A regular file in place of the
// folder must fail too, and both messages begin with the path being opened.
TEST(ListDir, AMissingFolderOrAFileGivesTheError) {
  test::TempDir dir;
  const std::string missing = dir / "missing";
  auto listed = listDir(missing);
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().isNotFound()) << listed.error().message;
  EXPECT_TRUE(listed.error().message.starts_with("open " + missing + ": "));
  const std::string file = dir.file("file.txt");
  listed = listDir(file);
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().message.starts_with("open " + file + ": "));
}

// The folders x and x/y are made before writing. Size 5 is the length of "hello", and the Mtime
// must equal what entryOf gives over a fresh statPath of the file.
TEST(WriteFile, MakesTheMissingFoldersAndNamesTheEntryByTheLastElement) {
  test::TempDir dir;
  const std::string root = dir.folder("root");
  const std::string path = (fs::path(root) / "x" / "y" / "z.txt").string();
  auto entry = writeBelow(root, "x/y/z.txt", "hello");
  ASSERT_TRUE(entry) << entry.error().message;
  EXPECT_EQ(entry->Name, "z.txt");
  EXPECT_FALSE(entry->Dir);
  EXPECT_EQ(entry->Size, 5);
  EXPECT_EQ(contentOf(path), "hello");
  EXPECT_TRUE(fs::is_directory(fs::path(root) / "x" / "y"));
  auto info = platform::statPath(path);
  ASSERT_TRUE(info);
  EXPECT_EQ(entry->Mtime, entryOf("z.txt", *info).Mtime);
}

// The hard link gives the file a second name. Had writeFile put a new file in place of the old
// one, alias would still read "some content", so its emptying shows the file itself was truncated.
TEST(WriteFile, ZeroBytesEmptyTheSameFile) {
  test::TempDir dir;
  const std::string path = dir.file("full.txt", "some content");
  const std::string alias = dir / "alias.txt";
  fs::create_hard_link(path, alias);
  auto entry = writeBelow(dir.path().string(), "full.txt", "");
  ASSERT_TRUE(entry) << entry.error().message;
  EXPECT_EQ(entry->Name, "full.txt");
  EXPECT_EQ(entry->Size, 0);
  EXPECT_EQ(contentOf(path), "");
  EXPECT_EQ(contentOf(alias), "");  // rewritten, not replaced
}

// The file "blocker" stands where the folder for z.txt must go, so that folder cannot be made. The
// error names the blocker's path after "mkdir ", and the file keeps its content.
TEST(WriteFile, AFileInThePlaceOfAFolderStopsIt) {
  test::TempDir dir;
  const std::string blocker = dir.file("blocker", "kept");
  auto entry = writeBelow(dir.path().string(), "blocker/z.txt", "x");
  ASSERT_FALSE(entry);
  EXPECT_TRUE(entry.error().message.starts_with("mkdir " + blocker + ": "))
      << entry.error().message;
  EXPECT_EQ(contentOf(blocker), "kept");
}

}  // namespace
}  // namespace qb::service
