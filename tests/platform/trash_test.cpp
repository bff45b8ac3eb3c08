// What platform/trash.h promises on every platform: items go to a trash from which they can be
// restored. The errors each platform gives are tested in trash_posix_test.cpp and
// trash_win_test.cpp.

#include "platform/trash.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch_trash.h"
#include "support/temp_dir.h"

namespace qb::platform {
namespace {

using test::contentOf;

void writeFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

TEST(Trash, ItemsGoWholeToTheTrashThatNamesTheirOriginalPath) {
  struct Case {
    std::string name;
    bool folder;
  };
  const auto cases = std::to_array<Case>({
      {"report.txt", false},
      {"folder", true},
      {"Grüße 日本 ü.txt", false},
      {"Ordner ñ 文件夹", true},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE("case: " + c.name);
    test::ScratchTrash trash;
    if (!trash.redirected()) GTEST_SKIP() << "the Recycle Bin is checked only under Wine";
    const std::string item = trash.items() + "/" + c.name;
    const std::filesystem::path itemPath = test::fsPath(item);
    if (c.folder) {
      std::filesystem::create_directories(itemPath / "sub" / "empty");
      writeFile(itemPath / "top.txt", "top of " + c.name);
      writeFile(itemPath / "sub" / "inner.txt", "inner of " + c.name);
    } else {
      writeFile(itemPath, "content of " + c.name);
    }
    const auto original = test::desktopPath(itemPath);
    ASSERT_TRUE(original);

    const std::vector<Status> results = trash.trashInChild({item});
    ASSERT_TRUE(results[0]) << results[0].error().message;

    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(itemPath)));
    // The .trashinfo lets the desktop put the item back where it was.
    EXPECT_EQ(trash.recordedPath(c.name), *original);
    const std::filesystem::path kept = trash.trashed(c.name);
    if (c.folder) {
      EXPECT_EQ(contentOf(kept / "top.txt"), "top of " + c.name);
      EXPECT_EQ(contentOf(kept / "sub" / "inner.txt"), "inner of " + c.name);
      EXPECT_TRUE(std::filesystem::is_directory(kept / "sub" / "empty"));
    } else {
      EXPECT_EQ(contentOf(kept), "content of " + c.name);
    }
  }
}

TEST(Trash, DeletionsArrivingTogetherAllSucceed) {
  test::ScratchTrash trash;
  if (!trash.redirected()) GTEST_SKIP() << "the Recycle Bin is checked only under Wine";
  // The first deletions of a process: on Windows they bind the shell's procedure together.
  std::vector<std::string> items;
  for (int i = 0; i < 4; ++i) {
    items.push_back(trash.items() + "/together-" + std::to_string(i) + ".txt");
    writeFile(test::fsPath(items.back()), std::to_string(i));
  }
  const std::vector<Status> results = trash.trashInChild(items);
  for (std::size_t i = 0; i < items.size(); ++i) {
    ASSERT_TRUE(results[i]) << items[i] << ": " << results[i].error().message;
    const std::string name = "together-" + std::to_string(i) + ".txt";
    EXPECT_FALSE(std::filesystem::exists(test::fsPath(items[i]))) << name;
    EXPECT_EQ(contentOf(trash.trashed(name)), std::to_string(i)) << name;
    EXPECT_EQ(trash.recordedPath(name), test::desktopPath(test::fsPath(items[i]))) << name;
  }
}

TEST(Trash, APathHoldingANulFailsBeforeAnyCall) {
  // The part before the NUL names an existing file, which stays.
  test::TempDir dir;
  const std::string file = dir.file("kept");
  const std::string path = file + std::string(1, '\0') + "more";
  const Status result = moveToTrash(path);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "invalid path: it contains a NUL");
  EXPECT_EQ(result.error().kind, ErrorKind::other);
  EXPECT_TRUE(std::filesystem::exists(file));
}

// The Windows shell's outcome, judged in order; the procedures count their calls, so that a
// later check is seen not to run once an earlier one has decided.
TEST(Trash, TheShellsOutcomeIsJudgedInOrder) {
  struct Case {
    std::uint32_t result;
    bool aborted;
    bool stillThere;
    std::string expected;  // empty: success
    int lookups;           // how often the item is looked up again
  };
  const auto cases = std::to_array<Case>({
      {0, false, false, "", 1},
      {0, false, true, "the item could not be deleted", 1},
      {0, true, false, "deletion was cancelled", 0},
      {0, true, true, "deletion was cancelled", 0},
      {2, false, false, "SHFileOperation failed: <text of 2>", 0},
      {0x7C, true, true, "SHFileOperation failed: <text of 124>", 0},
  });
  for (const Case& c : cases) {
    int lookups = 0;
    const Status status = judgeShellDelete(
        ShellDeleteReport{c.result, c.aborted},
        [](std::uint32_t code) { return "<text of " + std::to_string(code) + ">"; },
        [&] {
          ++lookups;
          return c.stillThere;
        });
    const std::string row = "case: result " + std::to_string(c.result) + ", aborted " +
                            std::to_string(c.aborted) + ", still there " +
                            std::to_string(c.stillThere);
    if (c.expected.empty()) {
      EXPECT_TRUE(status) << row;
    } else {
      ASSERT_FALSE(status) << row;
      EXPECT_EQ(status.error().message, c.expected) << row;
      EXPECT_EQ(status.error().kind, ErrorKind::other) << row;
    }
    EXPECT_EQ(lookups, c.lookups) << row;
  }
}

}  // namespace
}  // namespace qb::platform
