/*
 * Checks writeAtomic, which writes the content to path + ".tmp" and then renames that file over
 * path. Success leaves only the target, including for empty content and for a path that did not
 * yet exist. A longer temporary left from an earlier failure is overwritten, not appended to. On
 * failure the error of the first failing step is returned.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/file_ops.h"
#include "support/temp_dir.h"

namespace qb::platform {
namespace {

using test::contentOf;

TEST(WriteAtomic, ReplacesTheFileAndLeavesNoTemporary) {
  test::TempDir dir;
  const std::string path = dir.file("settings.bin", std::string(5000, 'o'));
  ASSERT_TRUE(writeAtomic(path, "new"));
  EXPECT_EQ(contentOf(path), "new");
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

  const std::string fresh = dir / "fresh.bin";
  ASSERT_TRUE(writeAtomic(fresh, ""));
  EXPECT_TRUE(std::filesystem::exists(fresh));
  EXPECT_EQ(contentOf(fresh), "");
}

TEST(WriteAtomic, ReusesALeftOverTemporaryFile) {
  test::TempDir dir;
  const std::string path = dir / "entry.body";
  // At 10,000 bytes it is far longer than "short", so any byte the write failed to truncate would
  // show up as trailing x's.
  dir.file("entry.body.tmp", std::string(10'000, 'x'));  // from a write that failed earlier
  ASSERT_TRUE(writeAtomic(path, "short"));
  EXPECT_EQ(contentOf(path), "short");
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST(WriteAtomic, GivesTheFirstError) {
  test::TempDir dir;
  // The temporary file cannot be written: its folder is missing.
  auto unwritable = writeAtomic((dir.path() / "missing" / "file").string(), "data");
  ASSERT_FALSE(unwritable);
  // The temporary cannot be created, and that first step's not-found error is returned.
  EXPECT_TRUE(unwritable.error().isNotFound()) << unwritable.error().message;

  // The rename cannot replace a folder: the written temporary file stays behind.
  const std::string folder = dir.folder("taken");
  auto blocked = writeAtomic(folder, "data");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().message.starts_with("rename ")) << blocked.error().message;
  // The temporary still holding "data" shows that the write succeeded and only the rename failed.
  EXPECT_EQ(contentOf(folder + ".tmp"), "data");
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

}  // namespace
}  // namespace qb::platform
