#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace qb::platform {
namespace {

TEST(WindowsCommandLine, QuotesEachArgumentSoThatItReadsBackUnchanged) {
  struct Case {
    std::string argument;
    std::string quoted;
  };
  const auto cases = std::to_array<Case>({
      {"plain", "plain"},
      {"C:\\dir\\file.txt", "C:\\dir\\file.txt"},  // backslashes alone are literal
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"line\nend", "\"line\nend\""},
      {"\"quoted\"", "\"\\\"quoted\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},  // a\"b: the backslash doubled, quote escaped
      {"ends in a backslash\\", "\"ends in a backslash\\\\\""},  // doubled before the closing quote
      {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
      {"two \\\\ inside", "\"two \\\\ inside\""},  // not before a quote: left as they are
      {"%PATH% & echo", "\"%PATH% & echo\""},      // nothing here is the command interpreter's
      {"左侧", "左侧"},
  });
  for (const auto& c : cases) {
    EXPECT_EQ(quoteWindowsArgument(c.argument), c.quoted) << "case: " << c.argument;
  }
}

TEST(WindowsCommandLine, QuotesTheProgramOnlyWhenItHoldsABlank) {
  EXPECT_EQ(windowsCommandLine("C:\\bin\\tool.exe", {"serve"}), "C:\\bin\\tool.exe serve");
  EXPECT_EQ(windowsCommandLine("C:\\Program Files\\Q\\tool.exe", {"a b", ""}),
            "\"C:\\Program Files\\Q\\tool.exe\" \"a b\" \"\"");
  // The program's own trailing backslash is never escaped: its rules have no escapes.
  EXPECT_EQ(windowsCommandLine("C:\\odd dir\\", {}), "\"C:\\odd dir\\\"");
  EXPECT_EQ(windowsCommandLine("", {"x"}), "\"\" x");
}

}  // namespace
}  // namespace qb::platform
