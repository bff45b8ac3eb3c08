#include "platform/text.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace qb::platform {
namespace {

TEST(Text, MapsEachCodePointAndKeepsInvalidBytes) {
  struct Case {
    std::string input;
    std::string lower;
    std::string upper;
  };
  const auto cases = std::to_array<Case>({
      {"", "", ""},
      {"Report.CSV", "report.csv", "REPORT.CSV"},
      {"ÄÖÜ äöü", "äöü äöü", "ÄÖÜ ÄÖÜ"},
      {"ΣΊΣΥΦΟΣ", "σίσυφοσ", "ΣΊΣΥΦΟΣ"},  // one code point at a time: no final-sigma rule
      {"Привет", "привет", "ПРИВЕТ"},
      {"中文.TXT", "中文.txt", "中文.TXT"},
      // Simple mappings only: İ lowers to a plain i, ß has no single-letter capital.
      {"İ", "i", "İ"},
      {"ß", "ß", "ß"},
      {"ǅ", "ǆ", "Ǆ"},                                               // a title-case letter
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", "\xF0\x90\x90\x80"},  // U+10400, four bytes
      {std::string("A\0B", 3), std::string("a\0b", 3), std::string("A\0B", 3)},
      {"A\xFFZ", "a\xFFz", "A\xFFZ"},
      {"\xC3Q", "\xC3q", "\xC3Q"},                          // cut-off sequence
      {"\xC0\xC1Z", "\xC0\xC1z", "\xC0\xC1Z"},              // overlong lead bytes
      {"\xED\xA0\x80Q", "\xED\xA0\x80q", "\xED\xA0\x80Q"},  // a surrogate
      {"\xC3\x84\xC3", "\xC3\xA4\xC3", "\xC3\x84\xC3"},     // valid, then cut off
  });
  for (const auto& c : cases) {
    EXPECT_EQ(toLowerUnicode(c.input), c.lower) << "case: " << c.input;
    EXPECT_EQ(toUpperUnicode(c.input), c.upper) << "case: " << c.input;
  }
}

}  // namespace
}  // namespace qb::platform
