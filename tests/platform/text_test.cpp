#include "platform/text.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace qb::platform {
namespace {

struct Case {
  std::string input;
  std::string lower;
  std::string upper;
};

// UTF-8 of a scalar value, written out here so that the check below does not go through the
// code under test.
std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
  } else if (c < 0x10000) {
    s += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
          static_cast<char>(0x80 | (c & 0x3F))};
  } else {
    s += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
          static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
  }
  return s;
}

void expectMappings(std::span<const Case> cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(toLowerUnicode(c.input), c.lower) << "case: " << c.input;
    EXPECT_EQ(toUpperUnicode(c.input), c.upper) << "case: " << c.input;
  }
}

TEST(Text, MapsEachCodePointAndKeepsInvalidBytes) {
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
      // Overlong forms of letters that have a mapping stay as they are: A, and U+0100 in three
      // and in four bytes.
      {"\xC1\x81", "\xC1\x81", "\xC1\x81"},
      {"\xE0\x84\x80", "\xE0\x84\x80", "\xE0\x84\x80"},
      {"\xF0\x80\x84\x80", "\xF0\x80\x84\x80", "\xF0\x80\x84\x80"},
      {"\xF4\x90\x80\x80Q", "\xF4\x90\x80\x80q", "\xF4\x90\x80\x80Q"},              // past U+10FFFF
      {"\xF8\x88\x80\x80\x80Q", "\xF8\x88\x80\x80\x80q", "\xF8\x88\x80\x80\x80Q"},  // five bytes
      {"\x80\xBFQ", "\x80\xBFq", "\x80\xBFQ"},  // continuation bytes without a lead
      // A three-byte sequence cut off by the start of a valid one: the valid one still counts.
      {"\xE4\xB8\xC3\x84", "\xE4\xB8\xC3\xA4", "\xE4\xB8\xC3\x84"},
  });
  expectMappings(cases);
}

// The first and last code points of runs of the mappings, and code points without a mapping
// right next to or inside such runs.
TEST(Text, MapsTheEdgesOfEachRunOfMappings) {
  const auto cases = std::to_array<Case>({
      {"@AZ[`az{", "@az[`az{", "@AZ[`AZ{"},
      {"\u00B5\u0178", "\u00B5\u00FF", "\u039C\u0178"},  // µ, Ÿ
      // Latin-1 letters around × and ÷, which have no mapping.
      {"\u00D6\u00D7\u00D8\u00DE", "\u00F6\u00D7\u00F8\u00FE", "\u00D6\u00D7\u00D8\u00DE"},
      {"\u00F6\u00F7\u00F8\u00FE\u00FF", "\u00F6\u00F7\u00F8\u00FE\u00FF",
       "\u00D6\u00F7\u00D8\u00DE\u0178"},
      // Capital and small letters alternating from U+0100 to U+012F, then İ and ı.
      {"\u0100\u0101\u012E\u012F\u0130\u0131", "\u0101\u0101\u012F\u012Fi\u0131",
       "\u0100\u0100\u012E\u012E\u0130I"},
      // ĸ and ŉ break the alternation without a mapping of their own.
      {"\u0137\u0138\u0139\u0148\u0149\u014A", "\u0137\u0138\u013A\u0148\u0149\u014B",
       "\u0136\u0138\u0139\u0147\u0149\u014A"},
      {"\u01C4\u01C6\u01CA\u01CB\u01CC", "\u01C6\u01C6\u01CC\u01CC\u01CC",
       "\u01C4\u01C4\u01CA\u01CA\u01CA"},  // Ǆ ǆ Ǌ ǋ ǌ
      {"\u03C2\u0345", "\u03C2\u0345", "\u03A3\u0399"},
      {"\u1E00\u1E01\u1E94\u1E95\u1E96", "\u1E01\u1E01\u1E95\u1E95\u1E96",
       "\u1E00\u1E00\u1E94\u1E94\u1E96"},
      {"\u1E9B\u1E9E\u1EFE\u1EFF", "\u1E9B\u00DF\u1EFF\u1EFF", "\u1E60\u1E9E\u1EFE\u1EFE"},
      {"\u1F80\u1F88\u1FBC", "\u1F80\u1F80\u1FB3", "\u1F88\u1F88\u1FBC"},
      {"\u212A", "k", "\u212A"},  // Kelvin sign
      // Mappings of code points that are no letters: Roman numerals and circled letters.
      {"\u2160\u216F\u2170\u217F\u2180", "\u2170\u217F\u2170\u217F\u2180",
       "\u2160\u216F\u2160\u216F\u2180"},
      {"\u24B6\u24CF\u24D0\u24E9\u24EA", "\u24D0\u24E9\u24D0\u24E9\u24EA",
       "\u24B6\u24CF\u24B6\u24CF\u24EA"},
      // Cherokee: capitals U+13A0..U+13EF lower far away to U+AB70..U+ABBF, U+13F0..U+13F5
      // close by to U+13F8..U+13FD.
      {"\u13A0\u13EF\u13F0\u13F5\u13F6", "\uAB70\uABBF\u13F8\u13FD\u13F6",
       "\u13A0\u13EF\u13F0\u13F5\u13F6"},
      {"\uAB70\uABBF\u13F8\u13FD", "\uAB70\uABBF\u13F8\u13FD", "\u13A0\u13EF\u13F0\u13F5"},
      // Georgian: Asomtavruli and Nuskhuri, with gaps at U+10C6 and before U+10C7 and U+10CD.
      {"\u10A0\u10C5\u10C6\u10C7\u10CD", "\u2D00\u2D25\u10C6\u2D27\u2D2D",
       "\u10A0\u10C5\u10C6\u10C7\u10CD"},
      {"\u2D00\u2D25\u2D27\u2D2D", "\u2D00\u2D25\u2D27\u2D2D", "\u10A0\u10C5\u10C7\u10CD"},
      // Mkhedruli and Mtavruli, around U+10FB and U+1CBB, which have no mapping.
      {"\u10D0\u10FA\u10FB\u10FD\u10FF", "\u10D0\u10FA\u10FB\u10FD\u10FF",
       "\u1C90\u1CBA\u10FB\u1CBD\u1CBF"},
      {"\u1C90\u1CBA\u1CBB\u1CBD\u1CBF", "\u10D0\u10FA\u1CBB\u10FD\u10FF",
       "\u1C90\u1CBA\u1CBB\u1CBD\u1CBF"},
      // Deseret ends at U+1044F; Shavian U+10450 has no case.
      {"\U00010427\U00010428\U0001044F\U00010450", "\U0001044F\U00010428\U0001044F\U00010450",
       "\U00010427\U00010400\U00010427\U00010450"},
      {"\U00016E40\U00016E7F", "\U00016E60\U00016E7F", "\U00016E40\U00016E5F"},  // Medefaidrin
      // Adlam, the highest code points with a mapping, then U+1E944 without one.
      {"\U0001E900\U0001E921\U0001E922\U0001E943\U0001E944",
       "\U0001E922\U0001E943\U0001E922\U0001E943\U0001E944",
       "\U0001E900\U0001E921\U0001E900\U0001E921\U0001E944"},
      {"\U0010FFFF", "\U0010FFFF", "\U0010FFFF"},
  });
  expectMappings(cases);
}

// Every scalar value maps as fields 13 (lower) and 12 (upper) of the Unicode data installed on
// this machine say, and to itself where they are empty. The table was generated from the same
// file; Text.CaseTableMatchesUnicodeData checks that it is current.
TEST(Text, MatchesTheInstalledUnicodeDataAtEveryCodePoint) {
  std::ifstream data("/usr/share/unicode/UnicodeData.txt");
  if (!data) GTEST_SKIP() << "no /usr/share/unicode/UnicodeData.txt (package unicode-data)";
  std::map<char32_t, char32_t> lower;
  std::map<char32_t, char32_t> upper;
  std::string line;
  while (std::getline(data, line)) {
    std::vector<std::string> fields(1);
    for (const char ch : line) {
      if (ch == ';') {
        fields.emplace_back();
      } else {
        fields.back() += ch;
      }
    }
    ASSERT_EQ(fields.size(), 15u) << line;
    const auto code = static_cast<char32_t>(std::stoul(fields[0], nullptr, 16));
    if (!fields[12].empty())
      upper[code] = static_cast<char32_t>(std::stoul(fields[12], nullptr, 16));
    if (!fields[13].empty())
      lower[code] = static_cast<char32_t>(std::stoul(fields[13], nullptr, 16));
  }
  ASSERT_GT(lower.size(), 1000u);
  ASSERT_GT(upper.size(), 1000u);

  const auto expected = [](const std::map<char32_t, char32_t>& mapping, char32_t c) {
    const auto found = mapping.find(c);
    return found == mapping.end() ? c : found->second;
  };
  int failures = 0;
  for (char32_t c = 0; c <= 0x10FFFF && failures < 20; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string text = utf8(c);
    const std::string wantLower = utf8(expected(lower, c));
    const std::string wantUpper = utf8(expected(upper, c));
    if (toLowerUnicode(text) != wantLower || toUpperUnicode(text) != wantUpper) {
      ++failures;
      ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(c) << ": lower "
                    << toLowerUnicode(text) << " (want " << wantLower << "), upper "
                    << toUpperUnicode(text) << " (want " << wantUpper << ")";
    }
  }
}

}  // namespace
}  // namespace qb::platform
