#include "platform/fs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace qb::platform {
namespace {

namespace fs = std::filesystem;

TEST(StatPath, DescribesFilesAndFolders) {
  test::TempDir dir;
  const std::string file = dir / "data.bin";
  std::ofstream(file, std::ios::binary) << std::string(1234, 'x');
  // 1999-12-31T23:59:59.123456789Z, a time with every nanosecond digit in use.
  const std::int64_t mtimeNs = 946684799'123456789;
  fs::last_write_time(
      file, fs::file_time_type::clock::from_sys(std::chrono::sys_time<std::chrono::nanoseconds>(
                std::chrono::nanoseconds(mtimeNs))));

  auto fileInfo = statPath(file);
  ASSERT_TRUE(fileInfo) << fileInfo.error().message;
  EXPECT_FALSE(fileInfo->isDir);
  EXPECT_EQ(fileInfo->size, 1234);
  EXPECT_EQ(fileInfo->mtimeNs, mtimeNs);

  auto dirInfo = statPath(dir.path().string());
  ASSERT_TRUE(dirInfo) << dirInfo.error().message;
  EXPECT_TRUE(dirInfo->isDir);
}

TEST(StatPath, FollowsSymbolicLinks) {
  test::TempDir dir;
  fs::create_directory(dir / "target");
  fs::create_directory_symlink(dir / "target", dir / "link");
  auto info = statPath(dir / "link");
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_TRUE(info->isDir);
}

TEST(StatPath, NamesThePathAndTheReasonOfAFailure) {
  test::TempDir dir;
  std::ofstream(dir / "file") << "x";
  struct Case {
    std::string path;
    ErrorKind kind;
    std::string reason;
  };
  const auto cases = std::to_array<Case>({
      {dir / "missing", ErrorKind::notFound, "No such file or directory"},
      {dir / "file/below", ErrorKind::notFound, "Not a directory"},
      {dir / "file" + std::string(1, '\0') + "x", ErrorKind::other, "Invalid argument"},
  });
  for (const auto& c : cases) {
    auto info = statPath(c.path);
    ASSERT_FALSE(info) << "case: " << c.path;
    EXPECT_EQ(info.error().kind, c.kind) << "case: " << c.path;
    EXPECT_EQ(info.error().message, "stat " + c.path + ": " + c.reason) << "case: " << c.path;
  }
}

}  // namespace
}  // namespace qb::platform
