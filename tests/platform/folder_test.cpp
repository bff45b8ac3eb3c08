// Steps relative to an open folder: links in the place of a folder or a file are refused, not
// followed, whichever way the system opens (openat2, or openat where it is missing), and a write
// rewrites the file in place.

#include "platform/folder.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <utility>

#include "support/file_links.h"
#include "support/no_wait.h"
#include "support/temp_dir.h"

namespace qb::platform {
namespace {

namespace fs = std::filesystem;

// The parameter is passed to setFolderFallbacksForTests: true takes the openat route and false the
// openat2 route, as the instantiation's names show.
class FolderSteps : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { setFolderFallbacksForTests(GetParam(), false); }
  void TearDown() override {
    // Both fallbacks and the no-wait refusal are switched off so that the next test does not
    // inherit them.
    setFolderFallbacksForTests(false, false);
    refuseNoWaitStepsForTests(false);
  }
  test::TempDir dir;
};

TEST_P(FolderSteps, LinksInThePlaceOfAFolderOrAFileAreRefused) {
  const std::string outside = dir.folder("outside");
  dir.file("outside/f.txt", "outside");
  dir.folder("root/sub");
  dir.file("root/sub/f.txt", "inside");
  // One link stands in place of a folder and one in place of a file; without them the test has
  // nothing to check, so it is skipped.
  if (!test::makeSymlink(outside, (dir.path() / "root" / "link").string(), true) ||
      !test::makeSymlink((fs::path(outside) / "f.txt").string(),
                         (dir.path() / "root" / "sub" / "f-link").string(), false)) {
    GTEST_SKIP() << "symbolic links cannot be made here";
  }
  auto root = Folder::open((dir.path() / "root").string());
  ASSERT_TRUE(root) << root.error().message;
  auto sub = root->openFolder("sub");
  ASSERT_TRUE(sub) << sub.error().message;

  // Opening, reading and writing through a link are each refused as special rather than followed.
  auto link = root->openFolder("link");
  ASSERT_FALSE(link);
  EXPECT_TRUE(link.error().isSpecial()) << link.error().message;
  auto read = sub->openFile("f-link");
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().isSpecial()) << read.error().message;
  auto written = sub->writeFile("f-link", "changed");
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().isSpecial()) << written.error().message;
  // Making a folder where a link already stands must fail rather than go through the link.
  auto made = root->makeFolder("link");
  EXPECT_FALSE(made);
  // entryInfo describes the link itself, so it succeeds and reports it as special.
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
  // The listing holds just link and sub, in that order, and describes the link as special rather
  // than as the folder it leads to.
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].name, "link");
  EXPECT_TRUE((*listed)[0].info.special);
  EXPECT_EQ((*listed)[1].name, "sub");
  EXPECT_TRUE((*listed)[1].info.isDir);
  // Removing the link must not touch the folder it points to.
  ASSERT_TRUE(root->remove("link"));
  EXPECT_TRUE(fs::exists(fs::path(outside) / "f.txt"));
}

TEST_P(FolderSteps, AWriteRewritesTheFileInPlaceAndMakesAMissingOne) {
  dir.folder("root");
  const std::string path = dir.file("root/kept.txt", "a longer old content");
  const std::string alias = (dir.path() / "alias.txt").string();
  // The hard link lets the test see whether the write changed this very file or put a new one in
  // its place.
  fs::create_hard_link(path, alias);
  auto root = Folder::open((dir.path() / "root").string());
  ASSERT_TRUE(root) << root.error().message;

  auto written = root->writeFile("kept.txt", "short");
  ASSERT_TRUE(written) << written.error().message;
  // "short" is 5 bytes, fewer than the old content, so the write has to truncate as well as
  // overwrite.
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

  // Opening a file as a folder is reported as not found, the same as a missing entry.
  auto onFile = root->openFolder("kept.txt");
  ASSERT_FALSE(onFile);
  EXPECT_TRUE(onFile.error().isNotFound()) << onFile.error().message;
  auto missing = root->openFile("missing.txt");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().isNotFound()) << missing.error().message;
}

// A step's answer as text: what it gave, or its error's kind and text.
template <class T, class Shown>
std::string answerOf(const Result<T>& result, Shown shown) {
  if (!result) {
    return "error " + std::to_string(static_cast<int>(result.error().kind)) + ": " +
           result.error().message;
  }
  return shown(*result);
}

// Only the prefix is fixed; tests match it with starts_with, whatever message follows.
const std::string wouldWaitAnswer =
    "error " + std::to_string(static_cast<int>(ErrorKind::wouldWait)) + ": ";

TEST_P(FolderSteps, AStepThatMayNotWaitAnswersAsOneThatMayOrSaysItWould) {
  dir.folder("root/sub");
  dir.file("root/sub/f.txt", "inside");
  // When no link can be made, the link steps use "sub" instead, so every step still has an entry
  // to work on.
  const bool link = test::makeSymlink(dir.folder("outside"), (dir.path() / "root" / "link").string(),
                                      true);
  const std::string rootPath = (dir.path() / "root").string();
  auto root = Folder::open(rootPath);
  ASSERT_TRUE(root) << root.error().message;
  auto sub = root->openFolder("sub");
  ASSERT_TRUE(sub) << sub.error().message;
  const auto pathOf = [](const Folder& folder) { return folder.path(); };
  const auto kindOf = [](const FileInfo& info) {
    return std::string(info.isDir ? "folder" : info.special ? "special" : "file") + " " +
           std::to_string(info.size);
  };
  // Both the open and the read take the same Wait, so a no-wait read may refuse at either step.
  const auto read = [&](std::string_view name, Wait wait) -> std::string {
    auto file = sub->openFile(name, LastLink::refuse, wait);
    if (!file) return answerOf(file, [](const FileReader&) { return std::string(); });
    char buffer[64];
    auto got = file->read(buffer, wait);
    return answerOf(got, [&](std::size_t n) { return std::string(buffer, n); });
  };
  using Step = std::function<std::string(Wait)>;
  const auto steps = std::to_array<std::pair<std::string, Step>>({
      {"open the root", [&](Wait w) { return answerOf(Folder::open(rootPath, w), pathOf); }},
      {"open a folder", [&](Wait w) { return answerOf(root->openFolder("sub", w), pathOf); }},
      {"open a missing folder",
       [&](Wait w) { return answerOf(root->openFolder("missing", w), pathOf); }},
      {"open a file as a folder",
       [&](Wait w) { return answerOf(sub->openFolder("f.txt", w), pathOf); }},
      {"open a link as a folder",
       [&](Wait w) { return answerOf(root->openFolder(link ? "link" : "sub", w), pathOf); }},
      {"describe a folder", [&](Wait w) { return answerOf(root->entryInfo("sub", w), kindOf); }},
      {"describe a link",
       [&](Wait w) { return answerOf(root->entryInfo(link ? "link" : "sub", w), kindOf); }},
      {"describe a missing entry",
       [&](Wait w) { return answerOf(root->entryInfo("missing", w), kindOf); }},
      {"read a file", [&](Wait w) { return read("f.txt", w); }},
      {"read a missing file", [&](Wait w) { return read("missing", w); }},
  });
  // RESOLVE_CACHED is a flag of openat2; Windows has no open that refuses to wait.
  const bool cachedSteps =
      !GetParam() && test::readsAnswerFromMemory((dir.path() / "root" / "sub").string(), "f.txt");
  for (const auto& [name, step] : steps) {
    // Asked first as it may wait: the names and the bytes are in memory afterwards.
    const std::string waited = step(Wait::may);
    EXPECT_FALSE(waited.starts_with(wouldWaitAnswer)) << name << ": " << waited;
    const std::string answer = step(Wait::never);
    // With cached steps the no-wait answer must equal the waited one, errors included; otherwise
    // every step must say it would wait.
    if (cachedSteps) {
      EXPECT_EQ(answer, waited) << name;
    } else {
      EXPECT_TRUE(answer.starts_with(wouldWaitAnswer)) << name << ": " << answer;
    }
  }
  // While refusal is forced, each no-wait step must say it would wait, and the same step allowed
  // to wait must still answer.
  refuseNoWaitStepsForTests(true);
  for (const auto& [name, step] : steps) {
    const std::string answer = step(Wait::never);
    EXPECT_TRUE(answer.starts_with(wouldWaitAnswer)) << name << ": " << answer;
    EXPECT_FALSE(step(Wait::may).starts_with(wouldWaitAnswer)) << name;
  }
  refuseNoWaitStepsForTests(false);
}

INSTANTIATE_TEST_SUITE_P(Opening, FolderSteps, ::testing::Values(false, true),
                         [](const auto& info) {
                           return std::string(info.param ? "WithOpenat" : "WithOpenat2");
                         });

}  // namespace
}  // namespace qb::platform
