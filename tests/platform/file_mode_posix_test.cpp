/*
 * Checks that markExecutable adds the execute bit to each of owner, group and other that already
 * has read permission, and leaves every other bit as it was. For example, 0640 becomes 0750: the
 * owner's rw gains x, the group's r gains x, and others have nothing to extend.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>

#include "platform/file_mode.h"
#include "support/temp_dir.h"

namespace qb::platform {
namespace {

TEST(MarkExecutablePosix, AddsExecuteWhereReadIsAllowed) {
  qb::test::TempDir dir;
  struct Case {
    mode_t before, after;
  };
  const auto cases = std::to_array<Case>({
      {0644, 0755},
      {0600, 0700},
      {0640, 0750},
      {0604, 0705},
      {0200, 0200},
      {04644, 04755},
  });
  const std::string file = dir.file("program");
  for (const Case& c : cases) {
    ASSERT_EQ(::chmod(file.c_str(), c.before), 0);
    ASSERT_TRUE(markExecutable(file)) << "case: " << std::oct << c.before;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The 07777 mask drops the file-type bits of st_mode so that only the permission and special
    // bits are compared.
    EXPECT_EQ(st.st_mode & 07777, c.after) << "case: " << std::oct << c.before;
  }
  auto missing = markExecutable(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().isNotFound()) << missing.error().message;
}

}  // namespace
}  // namespace qb::platform
