#include "platform/fs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/file_links.h"
#include "support/temp_dir.h"

namespace qb::platform {
namespace {

namespace fs = std::filesystem;

TEST(StatPath, DescribesFilesAndFolders) {
  test::TempDir dir;
  const std::string file = dir / "data.bin";
  std::ofstream(file, std::ios::binary) << std::string(1234, 'x');
  // 1999-12-31T23:59:59.1234567Z, a time with every digit in use that Windows keeps.
  const std::int64_t mtimeNs = 946684799'123456700;
  ASSERT_TRUE(test::setModifiedTime(file, mtimeNs));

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
  if (!test::makeSymlink(dir / "target", dir / "link", true)) {
    GTEST_SKIP() << "symbolic links cannot be made here";
  }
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
    std::string reason;  // the system's own text, where it is fixed
  };
  const auto cases = std::to_array<Case>({
#ifdef _WIN32
      {dir / "missing", ErrorKind::notFound, ""},
      {dir / "file/below", ErrorKind::notFound, ""},
      {dir / "file" + std::string(1, '\0') + "x", ErrorKind::other, ""},
#else
      {dir / "missing", ErrorKind::notFound, "No such file or directory"},
      {dir / "file/below", ErrorKind::notFound, "Not a directory"},
      {dir / "file" + std::string(1, '\0') + "x", ErrorKind::other, "Invalid argument"},
#endif
  });
  for (const auto& c : cases) {
    auto info = statPath(c.path);
    ASSERT_FALSE(info) << "case: " << c.path;
    EXPECT_EQ(info.error().kind, c.kind) << "case: " << c.path;
    const std::string prefix = "stat " + c.path + ": ";
    EXPECT_TRUE(info.error().message.starts_with(prefix)) << info.error().message;
    EXPECT_GT(info.error().message.size(), prefix.size()) << info.error().message;
    if (!c.reason.empty()) {
      EXPECT_EQ(info.error().message, prefix + c.reason);
    }
  }
}

}  // namespace
}  // namespace qb::platform
