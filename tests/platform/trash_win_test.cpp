// The errors and the shell's input of the Windows Recycle-Bin deletion. What every backend
// promises is tested in trash_test.cpp.

#include "platform/trash_win.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/trash.h"
#include "support/temp_dir.h"

namespace qb::platform {
namespace {

using namespace std::string_literals;

TEST(TrashWin, TheSourceListIsThePathInUtf16EndedByTwoNuls) {
  struct Case {
    std::string path;
    std::wstring expected;
  };
  const auto cases = std::to_array<Case>({
      {"C:\\data\\report.txt", L"C:\\data\\report.txt\0\0"s},
      {"C:\\Grüße\\日本 😀.txt", L"C:\\Gr\u00fc\u00dfe\\\u65e5\u672c \U0001F600.txt\0\0"s},
  });
  for (const Case& c : cases) {
    const auto list = shellSourceList(c.path);
    ASSERT_TRUE(list) << "case: " << c.path;
    EXPECT_EQ(*list, c.expected) << "case: " << c.path;
  }
  const auto withNul = shellSourceList("C:\\a\0b"s);
  ASSERT_FALSE(withNul);
  EXPECT_EQ(withNul.error().message, "invalid path: it contains a NUL");
}

TEST(TrashWin, SystemMessagesLoseTheirLineBreakAndUnknownCodesAreNumbered) {
  const std::string known = systemMessage(2);  // ERROR_FILE_NOT_FOUND
  EXPECT_FALSE(known.empty());
  EXPECT_FALSE(known.starts_with("winapi error #")) << known;
  EXPECT_NE(known.back(), '\n') << known;
  EXPECT_NE(known.back(), '\r') << known;
  // One of the shell's own codes, which the system has no message for.
  EXPECT_EQ(systemMessage(0x402), "winapi error #1026");
}

TEST(TrashWin, AMissingItemFailsWithTheShellsCodeAndIsNeitherNotFoundNorDenied) {
  test::TempDir dir;
  const std::string missing = dir / "missing.txt";
  const Status result = moveToTrash(missing);
  ASSERT_FALSE(result);
  const std::string prefix = "SHFileOperation failed: ";
  ASSERT_TRUE(result.error().message.starts_with(prefix)) << result.error().message;
  EXPECT_GT(result.error().message.size(), prefix.size());
  EXPECT_EQ(result.error().kind, ErrorKind::other);
}

}  // namespace
}  // namespace qb::platform
