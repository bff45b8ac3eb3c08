// The errors of the Linux trash. What every backend promises is tested in trash_test.cpp.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/trash.h"
#include "support/scoped_environment.h"
#include "support/scratch_trash.h"

namespace qb::platform {
namespace {

TEST(TrashPosix, AMissingItemIsNotFoundAndNamed) {
  test::ScratchTrash trash;
  std::ofstream(trash.items() + "/file.txt") << "x";
  const auto paths = std::to_array<std::string>({
      trash.items() + "/missing.txt", trash.items() + "/gone/missing.txt",
      trash.items() + "/file.txt/missing.txt",  // a file on the way
  });
  for (const std::string& path : paths) {
    const auto results = trash.trashInChild({path});
    ASSERT_FALSE(results[0]) << "case: " << path;
    EXPECT_EQ(results[0].error().kind, ErrorKind::notFound) << "case: " << path;
    EXPECT_TRUE(results[0].error().message.starts_with("trash " + path + ": "))
        << "case: " << path << ": " << results[0].error().message;
  }
}

TEST(TrashPosix, WithoutAUsableTrashTheItemStays) {
  test::ScratchTrash trash;
  // A file where the trash's parent folder should be: no trash can be made there.
  const std::string blocked = trash.items() + "/not-a-folder";
  std::ofstream(blocked) << "x";
  test::ScopedEnvironment env;
  env.set("XDG_DATA_HOME", blocked);
  const std::string item = trash.items() + "/kept.txt";
  std::ofstream(item) << "kept";

  const auto results = trash.trashInChild({item});
  ASSERT_FALSE(results[0]);
  EXPECT_TRUE(results[0].error().message.starts_with("trash " + item + ": "))
      << results[0].error().message;
  // The item is there; only the trash is not.
  EXPECT_EQ(results[0].error().kind, ErrorKind::other) << results[0].error().message;
  // Never deleted for good instead.
  std::ifstream in(item);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "kept");
}

}  // namespace
}  // namespace qb::platform
