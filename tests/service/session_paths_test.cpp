#include "service/session_paths.h"

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <optional>
#include <span>

#include "platform/path_syntax.h"
#include "support/file_links.h"
#include "support/no_wait.h"
#include "support/temp_dir.h"

namespace qb::service {
namespace {

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

const std::string cjk = "\xE4\xB8\xAD";  // 中, three bytes in UTF-8

TEST(ValidName, RefusesWhatCouldNameAnotherEntryOrADevice) {
  struct Case {
    std::string name;
    bool allowed;
  };
  const auto cases = std::to_array<Case>({
      {"report.txt", true},
      {"", false},
      {".", false},
      {"..", false},
      {".hidden", true},
      {"a..b", true},
      // At most 255 bytes, counted in UTF-8.
      {repeat("a", 255), true},
      {repeat("a", 256), false},
      {repeat(cjk, 85), true},
      {repeat(cjk, 86), false},
      // Separators, drive and stream colons, wildcards, quotes, redirections and NUL.
      {"a\\b", false},
      {"a/b", false},
      {"C:x", false},
      {"file:stream", false},
      {"a*b", false},
      {"a?b", false},
      {"a\"b", false},
      {"a<b", false},
      {"a>b", false},
      {"a|b", false},
      {std::string("a\0b", 3), false},
      // Characters below U+0020; DEL and bytes that are not UTF-8 are allowed.
      {"a\tb", false},
      {"a\nb", false},
      {"\x1f", false},
      {"a\x7f", true},
      {"\xFF\xFE", true},
      {"\xC0\x8A", true},  // an overlong line feed is no line feed
      // A period or a space at the end.
      {"...", false},
      {" ", false},
      {"name.", false},
      {"name ", false},
      {" name", true},
      // Device names in any case, with or without extensions.
      {"aux", false},
      {"Com1.log", false},
      {"lpt9", false},
      {"CONIN$", false},
      {"conout$.txt", false},
      {"con", false},
      {"Con.txt", false},
      {"NUL.tar.gz", false},
      {"CON .log", false},
      {"prn", false},
      {"COM\u00B9", false},
      {"com\u00B2.txt", false},
      {"LPT\u00B3", false},
      {"lpt\u00B9 .x", false},
      {"COM0", true},
      {"LPT0", true},
      {"COM10", true},
      {"LPT10", true},
      {"AUXILIARY", true},
      {"CONSOLE", true},
      {" CON", true},
      {"COM\u2074", true},  // a superscript four is no device
      {"\u00E7on", true},
  });
  for (const auto& c : cases) {
    EXPECT_EQ(validName(c.name), c.allowed) << "case: \"" << c.name << "\"";
  }
}

TEST(Root, IsLeftOrRightInExactCase) {
  const Session session{"folders", "code", "/left", "/right"};
  EXPECT_EQ(root(session, "left").value_or("?"), "/left");
  EXPECT_EQ(root(session, "right").value_or("?"), "/right");
  for (std::string_view side : {"Left", "LEFT", "", "middle", "left "}) {
    auto path = root(session, side);
    ASSERT_FALSE(path) << "case: " << side;
    EXPECT_EQ(path.error().message, "bad path");
  }
}

// `base` with each of `names` put below it.
std::string below(std::string base, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    base += platform::pathSeparator;
    base += name;
  }
  return base;
}

class Resolve : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.folder("left/sub");
    dir.file("left/sub/file.txt");
    dir.folder("right");
    auto made = newSession(dir / "left", dir / "right");
    ASSERT_TRUE(made) << made.error().message;
    folders = *made;
    cached = test::readsAnswerFromMemory(dir / "left/sub", "file.txt");
  }

  struct Case {
    std::string side;
    std::string relative;
    std::optional<std::string> path;  // none: "bad path"
  };

  // Each case is resolved as on a worker, then as on the event loop, which may not wait on the
  // disk: with the names just looked up it gives the same answer where the system can answer
  // from its cached names (Linux), and else says it would wait.
  void check(const Session& session, std::span<const Case> cases) const {
    for (const auto& c : cases) {
      auto path = resolve(session, c.side, c.relative);
      if (c.path) {
        EXPECT_EQ(path ? path->path : "error: " + path.error().message, *c.path)
            << "case: " << c.side << " \"" << c.relative << "\"";
      } else {
        EXPECT_EQ(path ? path->path : path.error().message, "bad path")
            << "case: " << c.side << " \"" << c.relative << "\"";
      }
      auto again = resolve(session, c.side, c.relative, platform::Wait::never);
      if (!cached && !again && again.error().isWouldWait()) continue;
      EXPECT_EQ(again ? again->path : again.error().message,
                path ? path->path : path.error().message)
          << "case, not waiting: " << c.side << " \"" << c.relative << "\"";
    }
  }

  test::TempDir dir;
  Session folders;
  bool cached = false;  // whether steps that may not wait answer here
};

TEST_F(Resolve, KeepsAFoldersSessionInsideItsTwoFolders) {
  const std::string& left = folders.Left;
  const auto cases = std::to_array<Case>({
      {"left", "", left},
      {"right", "", folders.Right},
      {"left", "sub/file.txt", below(left, {"sub", "file.txt"})},
      // Names that do not exist yet, so that they can be made.
      {"left", "a/b/c.txt", below(left, {"a", "b", "c.txt"})},
      {"right", "sub/new", below(folders.Right, {"sub", "new"})},
      {"left", repeat("a", 255), below(left, {repeat("a", 255)})},
      {"left", "COM0/AUXILIARY/del\x7f", below(left, {"COM0", "AUXILIARY", "del\x7f"})},
      // Sides.
      {"Left", "", std::nullopt},
      {"LEFT", "sub", std::nullopt},
      {"", "", std::nullopt},
      // Empty names, dots, backslashes and drives.
      {"left", "a//b", std::nullopt},
      {"left", "/a", std::nullopt},
      {"left", "a/", std::nullopt},
      {"left", "/", std::nullopt},
      {"left", ".", std::nullopt},
      {"left", "..", std::nullopt},
      {"left", "a/../b", std::nullopt},
      {"left", "sub/../../right", std::nullopt},
      {"left", "a\\b", std::nullopt},
      {"left", "..\\right", std::nullopt},
      {"left", "C:x", std::nullopt},
      {"left", "...", std::nullopt},
      {"left", " ", std::nullopt},
      {"left", "sub.", std::nullopt},
      {"left", "sub /file.txt", std::nullopt},
      {"left", repeat("a", 256), std::nullopt},
      {"left", repeat(cjk, 86), std::nullopt},
      {"left", "a\tb", std::nullopt},
      {"left", "sub/a\nb", std::nullopt},
      // Device names, also after a good name.
      {"left", "aux", std::nullopt},
      {"left", "sub/Com1.log", std::nullopt},
      {"left", "lpt9/x", std::nullopt},
      {"left", "CONIN$", std::nullopt},
      {"left", "conout$.txt", std::nullopt},
      {"left", "COM\u00B9", std::nullopt},
  });
  check(folders, cases);
}

TEST_F(Resolve, AFilesSessionReachesOnlyItsTwoFiles) {
  auto files = newSession(dir.file("a.txt"), dir.file("b.txt"));
  ASSERT_TRUE(files) << files.error().message;
  const auto cases = std::to_array<Case>({
      {"left", "", files->Left},
      {"right", "", files->Right},
      {"left", "x", std::nullopt},
      {"right", "b.txt", std::nullopt},
      {"left", ".", std::nullopt},
      {"LEFT", "", std::nullopt},
  });
  check(*files, cases);
}

TEST_F(Resolve, ASideThatDoesNotHoldItsPathsReachesNothingBelowIt) {
  const auto sides = std::to_array<std::string>({
      ".",
#ifdef _WIN32
      "C:",   // a bare drive names its current folder, and C:x lies in it
      "C:.",  // the same cleaned
#endif
  });
  for (const std::string& side : sides) {
    const Session session{"folders", "code", side, side};
    const auto cases = std::to_array<Case>({
        {"left", "", side},
        {"left", "qb-missing-name", std::nullopt},
        {"right", "a/b", std::nullopt},
    });
    check(session, cases);
  }
}

TEST_F(Resolve, ALinkOnTheWayIsRefusedEvenWhenItPointsInside) {
  if (!test::makeSymlink(dir / "left/sub", below(folders.Left, {"link"}), true)) {
    GTEST_SKIP() << "symbolic links to folders cannot be made here";
  }
  const auto cases = std::to_array<Case>({
      {"left", "link", std::nullopt},
      {"left", "link/file.txt", std::nullopt},
      {"left", "link/missing/x", std::nullopt},
      {"left", "sub/file.txt", below(folders.Left, {"sub", "file.txt"})},
  });
  check(folders, cases);
}

}  // namespace
}  // namespace qb::service
