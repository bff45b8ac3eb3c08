/*
 * Checks the HTTP syntax helpers against tables. isToken accepts only non-empty runs of letters,
 * digits and the listed punctuation. isFieldValue refuses CR, LF and NUL but allows tab and bytes
 * above 0x7F. trimFieldWhitespace strips spaces and tabs from both ends. parseContentLength
 * accepts plain decimal digits that fit in 64 bits.
 */
#include "base/http_syntax.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qb::base {
namespace {

TEST(HttpSyntax, TokensAreLettersDigitsAndTheirPunctuation) {
  struct Case {
    std::string_view text;
    bool token;
  };
  // The first punctuation case lists every non-alphanumeric character a token may hold; separators
  // such as space, tab, colon, slash, quote, parentheses, comma, semicolon, braces and equals make
  // the text no token.
  const auto cases = std::to_array<Case>({
      {"GET", true},
      {"Content-Length", true},
      {"X-QB-Secret", true},
      {"!#$%&'*+-.^_`|~09azAZ", true},
      {"", false},
      {"a b", false},
      {"a:b", false},
      {"a\tb", false},
      {"a/b", false},
      {"a\"b", false},
      {"(a)", false},
      {"a,b", false},
      {"a;b", false},
      {"{a}", false},
      {"a=b", false},
      {"a\x7f", false},
      {"\xC3\xA9", false},
      {std::string_view("a\0", 2), false},
  });
  for (const auto& c : cases) {
    EXPECT_EQ(isToken(c.text), c.token) << "case: " << c.text;
  }
}

TEST(HttpSyntax, FieldValuesCarryNoLineBreakOrNul) {
  struct Case {
    std::string_view value;
    bool valid;
  };
  const auto cases = std::to_array<Case>({
      {"", true},
      {"text/html; charset=utf-8", true},
      {"a\tb", true},
      {"\xE4\xB8\xAD", true},
      {"a\rb", false},
      {"a\nb", false},
      {"a\r\nInjected: yes", false},
      {std::string_view("a\0b", 3), false},
  });
  for (const auto& c : cases) {
    EXPECT_EQ(isFieldValue(c.value), c.valid) << "case: " << c.value;
  }
}

TEST(HttpSyntax, TrimsSpacesAndTabsOnly) {
  EXPECT_EQ(trimFieldWhitespace(" \t a b \t "), "a b");
  EXPECT_EQ(trimFieldWhitespace("  "), "");
  // CR and LF count as content, not whitespace, so nothing is removed.
  EXPECT_EQ(trimFieldWhitespace("\ra\n"), "\ra\n");
}

TEST(HttpSyntax, ContentLengthIsDigitsAlone) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> length;
  };
  // Leading zeros are accepted, but signs, blanks, commas, hex and exponent forms are not.
  // 18446744073709551615 is the largest accepted value, and one more gives nullopt instead of
  // wrapping.
  const auto cases = std::to_array<Case>({
      {"0", 0},
      {"42", 42},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},  // past 64 bits
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1,1", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"abc", std::nullopt},
  });
  for (const auto& c : cases) {
    EXPECT_EQ(parseContentLength(c.text), c.length) << "case: " << c.text;
  }
}

}  // namespace
}  // namespace qb::base
