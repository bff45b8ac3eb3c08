// Steps relative to an open folder: links in the place of a folder or a file are refused, not
// followed, whichever way the system opens (openat2, or openat where it is missing), and a write
// rewrites the file in place.

#include "platform/folder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/file_links.h"
#include "support/temp_dir.h"

namespace qb::platform {
namespace {

namespace fs = std::filesystem;

class FolderSteps : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { setFolderFallbacksForTests(GetParam(), false); }
  void TearDown() override { setFolderFallbacksForTests(false, false); }
  test::TempDir dir;
};

TEST_P(FolderSteps, LinksInThePlaceOfAFolderOrAFileAreRefused) {
  const std::string outside = dir.folder("outside");
  dir.file("outside/f.txt", "outside");
  dir.folder("root/sub");
  dir.file("root/sub/f.txt", "inside");
  if (!test::makeSymlink(outside, (dir.path() / "root" / "link").string(), true) ||
      !test::makeSymlink((fs::path(outside) / "f.txt").string(),
                         (dir.path() / "root" / "sub" / "f-link").string(), false)) {
    GTEST_SKIP() << "symbolic links cannot be made here";
  }
  auto root = Folder::open((dir.path() / "root").string());
  ASSERT_TRUE(root) << root.error().message;
  auto sub = root->openFolder("sub");
  ASSERT_TRUE(sub) << sub.error().message;

  auto link = root->openFolder("link");
  ASSERT_FALSE(link);
  EXPECT_TRUE(link.error().isSpecial()) << link.error().message;
  auto read = sub->openFile("f-link");
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().isSpecial()) << read.error().message;
  auto written = sub->writeFile("f-link", "changed");
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().isSpecial()) << written.error().message;
  auto made = root->makeFolder("link");
  EXPECT_FALSE(made);
  auto info = sub->entryInfo("f-link");
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_TRUE(info->special);
  EXPECT_EQ(test::contentOf(fs::path(outside) / "f.txt"), "outside");

  // The compared file itself is reached through a link the user named.
  auto followed = sub->writeFile("f-link", "through", LastLink::follow);
  ASSERT_TRUE(followed) << followed.error().message;
  EXPECT_EQ(test::contentOf(fs::path(outside) / "f.txt"), "through");

  // A listing describes the link without following it; a removal takes the link alone.
  auto listed = root->list();
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].name, "link");
  EXPECT_TRUE((*listed)[0].info.special);
  EXPECT_EQ((*listed)[1].name, "sub");
  EXPECT_TRUE((*listed)[1].info.isDir);
  ASSERT_TRUE(root->remove("link"));
  EXPECT_TRUE(fs::exists(fs::path(outside) / "f.txt"));
}

TEST_P(FolderSteps, AWriteRewritesTheFileInPlaceAndMakesAMissingOne) {
  dir.folder("root");
  const std::string path = dir.file("root/kept.txt", "a longer old content");
  const std::string alias = (dir.path() / "alias.txt").string();
  fs::create_hard_link(path, alias);
  auto root = Folder::open((dir.path() / "root").string());
  ASSERT_TRUE(root) << root.error().message;

  auto written = root->writeFile("kept.txt", "short");
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(written->size, 5);
  EXPECT_EQ(test::contentOf(alias), "short");  // the same file, not a new one

  ASSERT_TRUE(root->makeFolder("made"));
  ASSERT_TRUE(root->makeFolder("made"));  // an existing folder is success
  auto made = root->openFolder("made");
  ASSERT_TRUE(made) << made.error().message;
  auto fresh = made->writeFile("new.txt", "new");
  ASSERT_TRUE(fresh) << fresh.error().message;
  EXPECT_EQ(test::contentOf(dir.path() / "root" / "made" / "new.txt"), "new");
  auto reader = made->openFile("new.txt");
  ASSERT_TRUE(reader) << reader.error().message;
  char buffer[8];
  auto got = reader->read(buffer);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(buffer, *got), "new");

  auto onFile = root->openFolder("kept.txt");
  ASSERT_FALSE(onFile);
  EXPECT_TRUE(onFile.error().isNotFound()) << onFile.error().message;
  auto missing = root->openFile("missing.txt");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().isNotFound()) << missing.error().message;
}

INSTANTIATE_TEST_SUITE_P(Opening, FolderSteps, ::testing::Values(false, true),
                         [](const auto& info) {
                           return std::string(info.param ? "WithOpenat" : "WithOpenat2");
                         });

}  // namespace
}  // namespace qb::platform
