/*
 * Tests how a comparison session takes its kind and tool from two paths. toolFor maps a pair of
 * names to a tool by their extensions. newSession checks that both paths exist and are of the same
 * kind, stores them cleaned, and fills Kind, Tool, Left and Right. Failures come back as an error
 * value that carries a message and answers isNotFound.
 */
#include "service/session.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>

#include "support/temp_dir.h"

namespace qb::service {
namespace {

TEST(Session, ToolFollowsBothExtensions) {
  struct Case {
    std::string_view left, right, tool;
  };
  // Extensions match without regard to case. Two table formats give table, two data formats give
  // data, and any other pair gives code. For example, a.csv against b.json mixes the groups and
  // gives code. Only the last path segment counts, whether it is split by '/' or '\\'.
  const auto cases = std::to_array<Case>({
      {"a.CSV", "b.CSV", "table"},
      {"a.xlsx", "b.csv", "table"},
      {"a.xls", "b.Xlsx", "table"},
      {"a.json", "b.YAML", "data"},
      {"a.svg", "b.vcxproj", "data"},
      {"a.csv", "b.json", "code"},
      {"a", "b", "code"},
      {"a.txt", "b.txt", "code"},
      {"dir.csv/data", "other.csv/data", "code"},  // a dot in a folder name is no extension
      {"dir.csv\\data", "x.csv", "code"},
      {"archive.tar.gz", "b.gz", "code"},
      {".csv", "x/.csv", "table"},  // a name made only of an extension
      {"A.JSONC", "b.GeoJSON", "data"},
      {"a.ÇSV", "b.çsv", "code"},  // lower-cased, but still not a known extension
  });
  for (const auto& c : cases) {
    EXPECT_EQ(toolFor(c.left, c.right), c.tool) << "case: " << c.left << " " << c.right;
  }
}

// Each test gets a fresh temporary folder. dir.file and dir.folder create items in it and give
// back their paths.
class NewSession : public ::testing::Test {
 protected:
  test::TempDir dir;
};

TEST_F(NewSession, TwoFilesGetTheirTool) {
  auto session = newSession(dir.file("a.csv"), dir.file("b.CSV"));
  ASSERT_TRUE(session) << session.error().message;
  EXPECT_EQ(session->Kind, "files");
  EXPECT_EQ(session->Tool, "table");
  EXPECT_EQ(session->Left, dir / "a.csv");
}

// Folders named like csv files still get code, because the tool comes from extensions only when
// both sides are files.
TEST_F(NewSession, TwoFoldersAlwaysGetTheCodeTool) {
  auto session = newSession(dir.folder("x.csv"), dir.folder("y.csv"));
  ASSERT_TRUE(session) << session.error().message;
  EXPECT_EQ(session->Kind, "folders");
  EXPECT_EQ(session->Tool, "code");
}

TEST_F(NewSession, PathsAreStoredCleaned) {
  dir.folder("sub");
  const std::string left = dir.file("a.txt");
  // sub is created first, so the path through it names a real folder. After cleaning, both
  // spellings equal the plain path of a.txt.
  auto session = newSession(dir / "sub/../a.txt", dir / "./a.txt");
  ASSERT_TRUE(session) << session.error().message;
  EXPECT_EQ(session->Left, left);
  EXPECT_EQ(session->Right, left);  // the same item on both sides is the command side's concern
}

TEST_F(NewSession, FileAgainstFolderIsRefused) {
  auto session = newSession(dir.file("a.txt"), dir.folder("b"));
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message,
            "a file can only be compared with a file, and a folder with a folder");
}

// Both paths are missing, yet the message names the left one. The second call shows that the right
// one is named once the left exists.
TEST_F(NewSession, MissingPathReportsTheLeftOneFirst) {
  auto session = newSession(dir / "gone-left", dir / "gone-right");
  ASSERT_FALSE(session);
  EXPECT_TRUE(session.error().isNotFound());
  EXPECT_NE(session.error().message.find(dir / "gone-left"), std::string::npos)
      << session.error().message;

  session = newSession(dir.file("here"), dir / "gone-right");
  ASSERT_FALSE(session);
  EXPECT_NE(session.error().message.find(dir / "gone-right"), std::string::npos)
      << session.error().message;
}

}  // namespace
}  // namespace qb::service
