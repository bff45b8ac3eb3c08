/*
 * Checks that fileIdentity gives equal values for any two paths that reach one filesystem object,
 * whether by the same text, a hard link or a detour through "..", and unequal values for distinct
 * files or a file and a folder. A missing path must fail as not found, with a message that starts
 * with "stat" and the path.
 */
#include "platform/file_identity.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace qb::platform {
namespace {

TEST(FileIdentity, TellsWhetherTwoPathsLeadToOneObject) {
  test::TempDir dir;
  const std::string file = dir.file("file.txt");
  const std::string other = dir.file("other.txt");
  const std::string folder = dir.folder("folder");
  const std::string link = dir / "hard link.txt";
  // A hard link is a second name for the same file, so equal identities here must come from the
  // object and not from the path text.
  std::filesystem::create_hard_link(file, link);

  struct Case {
    std::string left, right;
    bool same;
  };
  const auto cases = std::to_array<Case>({
      {file, file, true},
      {file, link, true},
      {file, folder + "/../file.txt", true},
      {folder, folder, true},
      {file, other, false},
      {file, folder, false},
  });
  for (const Case& c : cases) {
    auto left = fileIdentity(c.left);
    auto right = fileIdentity(c.right);
    // Both sides must succeed before they are compared; the assertions end the test rather than
    // compare an error.
    ASSERT_TRUE(left) << "case: " << c.left << ": " << left.error().message;
    ASSERT_TRUE(right) << "case: " << c.right << ": " << right.error().message;
    EXPECT_EQ(*left == *right, c.same) << "case: " << c.left << " and " << c.right;
  }
}

TEST(FileIdentity, AMissingEntryIsNotFound) {
  test::TempDir dir;
  const std::string missing = dir / "missing";
  auto identity = fileIdentity(missing);
  ASSERT_FALSE(identity);
  EXPECT_TRUE(identity.error().isNotFound()) << identity.error().message;
  // The message must begin with "stat ", the path and ": ", whatever the system text after it.
  EXPECT_TRUE(identity.error().message.starts_with("stat " + missing + ": "))
      << identity.error().message;
}

}  // namespace
}  // namespace qb::platform
