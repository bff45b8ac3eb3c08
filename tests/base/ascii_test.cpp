#include "base/ascii.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

namespace qb::base {
namespace {

TEST(Ascii, LowersOnlyTheAsciiLetters) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const auto cases = std::to_array<Case>({
      {"", ""},
      {"Content-Length", "content-length"},
      {"ABCXYZ abcxyz", "abcxyz abcxyz"},
      {"@[`{", "@[`{"},  // the neighbours of A-Z and a-z stay
      {"0-9_~", "0-9_~"},
      {"\xC3\x89t\xC3\xA9", "\xC3\x89t\xC3\xA9"},  // UTF-8 bytes stay as they are
      {std::string_view("A\0B", 3), std::string_view("a\0b", 3)},
  });
  for (const auto& c : cases) {
    EXPECT_EQ(toLowerAscii(c.input), c.expected) << "case: " << c.input;
    std::string inPlace(c.input);
    lowerAsciiInPlace(inPlace);
    EXPECT_EQ(inPlace, c.expected) << "case: " << c.input;
  }
}

TEST(Ascii, ComparesWithoutRegardToAsciiCase) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  const auto cases = std::to_array<Case>({
      {"", "", true},
      {"Host", "host", true},
      {"CONTENT-TYPE", "content-type", true},
      {"Host", "Hos", false},
      {"Host", "Hosts", false},
      {"@", "`", false},  // 0x40 and 0x60 differ by the case bit but are no letters
      {"[", "{", false},
      {"\xC3\x89", "\xC3\xA9", false},  // É and é: not ASCII
      {"a", "", false},
  });
  for (const auto& c : cases) {
    EXPECT_EQ(equalsIgnoringAsciiCase(c.a, c.b), c.equal) << "case: " << c.a << " / " << c.b;
    EXPECT_EQ(equalsIgnoringAsciiCase(c.b, c.a), c.equal) << "case: " << c.b << " / " << c.a;
  }
}

}  // namespace
}  // namespace qb::base
