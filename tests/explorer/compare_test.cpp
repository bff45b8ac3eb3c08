// select and compare with fake effects: the checks of compare in order, the boxes they show and
// what they leave stored; the road to the browser against the service running in the test.

#include "explorer/compare.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "explorer/control_client.h"
#include "platform/path_syntax.h"
#include "support/endpoint.h"
#include "support/explorer_world.h"
#include "support/service_fixture.h"
#include "support/temp_dir.h"
#include "support/working_directory.h"

namespace qb::explorer {
namespace {

using test::World;

// Builds the text the fake effects record for a shown box: the format filled with its one
// argument, a "|" and the style number as given, so expected boxes can be compared as whole
// strings.
std::string box(std::string_view format, std::string_view arg, unsigned style) {
  return cmd::formatText(format, {arg}) + "|" + std::to_string(style);
}

TEST(SelectLeft, StoresTheAbsoluteCleanedPathAndWritesTheCompareVerb) {
  World world;
  world.dir.file("-dash file.txt");
  world.dir.folder("sub/folder");
  // Relative case paths resolve against the working directory, so it is moved into the test folder
  // for the length of the test.
  const qb::test::ScopedWorkingDirectory inside(world.dir.path());
  // The expected stored paths are built from the cleaned current directory, so they have the same
  // form that selectLeft stores.
  const std::string cwd = platform::native_path::clean(std::filesystem::current_path().string());
  const auto under = [&](std::string_view rest) { return platform::native_path::join(cwd, rest); };
  struct Case {
    std::string path, stored;
    bool isDir;
  };
  // The rows cover a name that begins with a dash, a ".." step that cancels out, a folder given
  // with a trailing slash (stored with the native separator and none at its end) and a root, which
  // is stored unchanged.
  const auto cases = std::to_array<Case>({
      {"-dash file.txt", under("-dash file.txt"), false},
      {"sub/../-dash file.txt", under("-dash file.txt"), false},
      {"sub/folder/", under("sub") + platform::pathSeparator + "folder", true},
#ifdef _WIN32
      {"C:\\", "C:\\", true},
#else
      {"/", "/", true},
#endif
  });
  for (const Case& c : cases) {
    auto selected = selectLeft(world.store, cmd::englishTexts, c.path, world.effects());
    ASSERT_TRUE(selected) << "case: " << c.path << ": " << selected.error().message;
    const auto left = world.left();
    ASSERT_TRUE(left) << "case: " << c.path;
    EXPECT_EQ(left->Path, c.stored) << "case: " << c.path;
    EXPECT_EQ(left->IsDir, c.isDir) << "case: " << c.path;
    // A file puts the compare verb on "*" and a folder puts it on "Drive", never both; the shown
    // verb for a folder is then looked up under "Directory".
    EXPECT_EQ(world.hasCompareVerb("*"), !c.isDir) << "case: " << c.path;
    EXPECT_EQ(world.hasCompareVerb("Drive"), c.isDir) << "case: " << c.path;
    auto compareVerb = qb::test::shownVerb(world.store, c.isDir ? "Directory" : "*", compareKey);
    ASSERT_TRUE(compareVerb) << "case: " << c.path;
    // The verb's label carries the stored path, not the path as typed.
    EXPECT_EQ(compareVerb->label, compareText(cmd::englishTexts, c.stored)) << "case: " << c.path;
    EXPECT_EQ(compareVerb->command, qb::test::verbCommand(World::fakeExe, "compare"));
    // The select verb stays on "*" after a selection, so a different left side can still be
    // chosen.
    auto selectVerb = qb::test::shownVerb(world.store, "*", selectKey);
    ASSERT_TRUE(selectVerb);
    EXPECT_EQ(selectVerb->icon, qb::test::verbIcon(World::fakeExe));
  }
  // No selection in this loop shows any box.
  EXPECT_TRUE(world.boxes.empty());
}

// A failed selection keeps the earlier left side and its compare verb.
TEST(SelectLeft, AMissingItemChangesNothing) {
  World world;
  const std::string file = world.dir.file("left.txt");
  ASSERT_TRUE(selectLeft(world.store, cmd::englishTexts, file, world.effects()));

  auto selected =
      selectLeft(world.store, cmd::englishTexts, world.dir / "missing", world.effects());
  ASSERT_FALSE(selected);
  // The error must be recognisable as not-found rather than just any failure.
  EXPECT_TRUE(selected.error().isNotFound()) << selected.error().message;
  ASSERT_TRUE(world.left());
  EXPECT_EQ(world.left()->Path, platform::native_path::clean(file));
  EXPECT_TRUE(world.hasCompareVerb("*"));
}

TEST(SameItem, NamesThatDifferInCaseAreOneItemOnlyWhereTheSystemIgnoresCase) {
  qb::test::TempDir dir;
  const std::string lower = dir.file("readme.txt", "one");
  const std::string upper = dir / "README.TXT";
  // Where case matters, a second file is created so the upper-case name is a real, different item
  // and not merely a missing one.
  if (!platform::namesIgnoreCase) dir.file("README.TXT", "two");
  // The expected result is exactly the platform flag: one item where case is ignored, two where it
  // is not.
  EXPECT_EQ(sameItem(lower, upper), platform::namesIgnoreCase);
}

TEST(Compare, ChecksInOrderWithTheirBoxes) {
  World world;
  const std::string file = world.dir.file("a.txt");
  const std::string folder = world.dir.folder("folder");
  const std::string gone = world.dir.file("gone.txt");
  const std::string upper = world.dir.file("Case.txt");
  const std::string otherCase = world.dir / "CASE.TXT";  // the same file where case is ignored
  const std::string link = world.dir / "hard link.txt";
  // The hard link is the same file under another name, so compare must call it the same item even
  // though no cleaning of the paths makes them equal.
  std::filesystem::create_hard_link(file, link);
  const std::string missing = world.dir / "missing.txt";
  // Marks a row that starts with no left side selected.
  const std::string none = "(none)";

  struct Case {
    std::string name, left, right, box;
    bool leftKept;
  };
  // The rows follow the order of the checks: no left side, left side gone, right side missing,
  // same item, and then a file against a folder either way round. Only the gone left side is
  // forgotten; every other failure keeps the selection for another try.
  const auto cases = std::to_array<Case>({
      {"no left side", none, file, std::string(cmd::englishTexts.noLeft) + "|64", true},
      {"left gone", gone, file,
       box(cmd::englishTexts.leftGone, platform::native_path::clean(gone), 48), false},
      {"right missing", file, missing,
       box(cmd::englishTexts.notFound, platform::native_path::clean(missing), 48), true},
      {"same path", file, file, std::string(cmd::englishTexts.sameItem) + "|64", true},
      {"trailing separator", folder, folder + "/", std::string(cmd::englishTexts.sameItem) + "|64",
       true},
      {"through ..", file, folder + "/../a.txt", std::string(cmd::englishTexts.sameItem) + "|64",
       true},
      {"hard link", file, link, std::string(cmd::englishTexts.sameItem) + "|64", true},
      {"file and folder", file, folder, std::string(cmd::englishTexts.kindMismatch) + "|64", true},
      {"folder and file", folder, file, std::string(cmd::englishTexts.kindMismatch) + "|64", true},
  });
  std::vector<Case> all(cases.begin(), cases.end());
  if (platform::namesIgnoreCase) {
    all.push_back({"other letter case", upper, otherCase,
                   std::string(cmd::englishTexts.sameItem) + "|64", true});
  }
  for (const Case& c : all) {
    world.boxes.clear();
    // Clearing the stored left side first keeps one row's selection from carrying over to the
    // next.
    ASSERT_TRUE(world.store.SaveLeft(std::nullopt));
    if (c.left != none) {
      ASSERT_TRUE(selectLeft(world.store, cmd::englishTexts, c.left, world.effects())) << c.name;
    }
    // The file is removed only after it has been selected, so the selection succeeds and compare
    // is the one that finds it gone.
    if (c.left == gone) std::filesystem::remove(gone);
    const auto before = world.left();

    compare(world.store, cmd::englishTexts, "en", c.right, world.effects());

    // Each row shows exactly one box, with that check's text and style.
    EXPECT_EQ(world.boxes, std::vector<std::string>{c.box}) << "case: " << c.name;
    if (c.leftKept) {
      EXPECT_EQ(world.left().has_value(), before.has_value()) << "case: " << c.name;
    } else {
      EXPECT_FALSE(world.left()) << "case: " << c.name;
      EXPECT_FALSE(world.hasCompareVerb("*")) << "case: " << c.name;
      // Forgetting a gone left side puts the select verb back and leaves no compare verb.
      EXPECT_TRUE(qb::test::shownVerb(world.store, "*", selectKey)) << "case: " << c.name;
    }
    // The file is created again so the folder is as it was for any later row.
    if (c.left == gone) world.dir.file("gone.txt");
  }
  // None of these checks starts the service or opens a browser.
  EXPECT_TRUE(world.started.empty());
  EXPECT_TRUE(world.opened.empty());
}

// The service runs in the test process, and the settings name it.
class CompareWithService : public qb::test::ServiceTest {
 protected:
  void SetUp() override {
    start();
    // The world's settings get the running service's port and secret, so compare finds it with its
    // first hello and never starts anything.
    world.point(config.Port, secret);
  }
  World world;
};

TEST_F(CompareWithService, OpensThePageOfANewSessionAndForgetsTheLeftSide) {
  struct Case {
    std::string left, right, lang, page;
  };
  // The last row compares a folder with a drive root, which is a folder like any other.
  const auto cases = std::to_array<Case>({
      {world.dir.file("-left 'q' ü.csv"), world.dir.file("right 比较.xlsx"), "zh-CN",
       "/workspace.html?lang=zh-CN#qb="},
      {world.dir.folder("left dir"), world.dir.folder("-right dir"), "en",
       "/code.html?mode=folders&lang=en#qb="},
#ifdef _WIN32
      {world.dir.folder("left dir"), "C:\\", "en", "/code.html?mode=folders&lang=en#qb="},
#else
      {world.dir.folder("left dir"), "/", "en", "/code.html?mode=folders&lang=en#qb="},
#endif
  });
  for (const Case& c : cases) {
    world.opened.clear();
    ASSERT_TRUE(selectLeft(world.store, cmd::englishTexts, c.left, world.effects()));
    compare(world.store, cmd::englishTexts, c.lang, c.right, world.effects());

    ASSERT_EQ(world.opened.size(), 1u) << "case: " << c.left;
    // The opened address is this prefix followed by the session token, so the rest of the string
    // can be looked up in the service's sessions.
    const std::string prefix = "http://127.0.0.1:" + std::to_string(config.Port) + c.page;
    ASSERT_TRUE(world.opened[0].starts_with(prefix)) << world.opened[0];
    auto session = server->sessions().find(world.opened[0].substr(prefix.size()));
    ASSERT_TRUE(session) << world.opened[0];
    // The service holds the cleaned paths, not the paths as typed.
    EXPECT_EQ(session->Left, platform::native_path::clean(c.left));
    EXPECT_EQ(session->Right, platform::native_path::clean(c.right));
    // A compare that opens a page forgets the left side and takes the compare verb off both files
    // and folders.
    EXPECT_FALSE(world.left());
    EXPECT_FALSE(world.hasCompareVerb("*"));
    EXPECT_FALSE(world.hasCompareVerb("Directory"));
  }
  EXPECT_TRUE(world.boxes.empty());
  EXPECT_TRUE(world.started.empty());

  // The left side is used up.
  compare(world.store, cmd::englishTexts, "en", world.dir / "left dir", world.effects());
  EXPECT_EQ(world.boxes, std::vector<std::string>{std::string(cmd::englishTexts.noLeft) + "|64"});
}

TEST_F(CompareWithService, ABrowserThatCannotOpenShowsCompareFailed) {
  // The browser is still asked once; its error text becomes the box's argument, and the left side
  // is forgotten anyway.
  world.openResult = fail("open: no browser");
  ASSERT_TRUE(selectLeft(world.store, cmd::englishTexts, world.dir.file("a"), world.effects()));
  compare(world.store, cmd::englishTexts, "en", world.dir.file("b"), world.effects());
  EXPECT_EQ(world.opened.size(), 1u);
  EXPECT_EQ(world.boxes,
            std::vector<std::string>{box(cmd::englishTexts.compareFailed, "open: no browser", 16)});
  EXPECT_FALSE(world.left());
}

TEST(Compare, FailuresToStartShowCompareFailedAndForgetTheLeftSide) {
  struct Case {
    std::string name;
    bool startFails;
    std::string error;
    std::size_t pauses;
  };
  const auto cases = std::to_array<Case>({
      {"start fails", true, "start exe: boom", 0},
      // Polled every 100 ms for 8 seconds of the fake clock.
      {"never answers", false, "the local service did not start", 80},
  });
  for (const Case& c : cases) {
    World world;
    // A closed port means the first hello fails, so compare tries to start the program with
    // "serve".
    world.point(qb::test::closedPort(), std::string(64, 'a'));
    // One row fails at the start itself; the other starts fine but never gets an answer on the
    // closed port.
    if (c.startFails) world.startResult = fail("start exe: boom");
    ASSERT_TRUE(selectLeft(world.store, cmd::englishTexts, world.dir.file("a"), world.effects()));
    compare(world.store, cmd::englishTexts, "en", world.dir.file("b"), world.effects());
    EXPECT_EQ(world.boxes,
              std::vector<std::string>{box(cmd::englishTexts.compareFailed, c.error, 16)})
        << "case: " << c.name;
    EXPECT_EQ(world.started, std::vector<std::string>{std::string(World::fakeExe) + " serve"})
        << "case: " << c.name;
    // The failed start returns at once with no pause; the other row waits the full polling time in
    // fake pauses before giving up.
    EXPECT_EQ(world.pauses, std::vector<long long>(c.pauses, 100)) << "case: " << c.name;
    EXPECT_TRUE(world.opened.empty()) << "case: " << c.name;
    EXPECT_FALSE(world.left()) << "case: " << c.name;
  }
}

TEST(Compare, ARefusedSessionShowsTheServicesReason) {
  World world;
  // The endpoint passes the hello as the helper would and refuses everything else with status 400,
  // so compare gets as far as asking for a session.
  qb::test::Endpoint service([](service::Request& r, service::ResponseWriter& w) {
    if (r.path == "/__qb/control/hello") return (void)w.write(R"({"app":"quillbright-helper"})");
    w.writeHeader(400);
    w.write("refused for a reason\n");
  });
  world.point(service.port(), std::string(64, 'a'));
  ASSERT_TRUE(selectLeft(world.store, cmd::englishTexts, world.dir.file("a"), world.effects()));
  compare(world.store, cmd::englishTexts, "en", world.dir.file("b"), world.effects());
  // The refusal's body, without its trailing newline, becomes the box's argument.
  EXPECT_EQ(world.boxes, std::vector<std::string>{
                             box(cmd::englishTexts.compareFailed, "refused for a reason", 16)});
  EXPECT_FALSE(world.left());
}

}  // namespace
}  // namespace qb::explorer
