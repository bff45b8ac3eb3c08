/*
 * Checks utf8SequenceLength, which gives the byte length of the well-formed sequence at the start
 * of its input, or 0 when none starts there, and validUtf8, which holds only when the whole input
 * splits into such sequences. Overlong forms, surrogates, code points past U+10FFFF, lead byte F5,
 * cut-short sequences and ASCII inside a sequence all give 0.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <string_view>

namespace qb::base {
namespace {

TEST(Utf8, MeasuresTheSequenceAtTheStart) {
  struct Case {
    std::string_view name;
    std::string_view bytes;
    std::size_t length;  // 0: no well-formed sequence starts here
  };
  const auto cases = std::to_array<Case>({
      {"ASCII", "az", 1},
      {"NUL", std::string_view("\0", 1), 1},
      {"two bytes", "\xC3\xA9z", 2},
      {"three bytes", "\xE4\xB8\xAD", 3},
      {"four bytes", "\xF0\x9F\x98\x80", 4},
      {"last code point", "\xF4\x8F\xBF\xBF", 4},
      {"lone continuation", "\x80", 0},
      {"overlong two bytes", "\xC0\xAF", 0},
      {"overlong three bytes", "\xE0\x80\xAF", 0},
      {"overlong four bytes", "\xF0\x80\x80\x80", 0},
      {"surrogate", "\xED\xA0\x80", 0},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 0},
      {"lead byte F5", "\xF5\x80\x80\x80", 0},
      {"cut short", "\xE4\xB8", 0},
      {"ASCII where a continuation belongs", "\xE4z\xAD", 0},
  });
  for (const auto& c : cases) {
    EXPECT_EQ(utf8SequenceLength(c.bytes), c.length) << "case: " << c.name;
  }
}

TEST(Utf8, ValidOnlyWhenEverySequenceIs) {
  EXPECT_TRUE(validUtf8(""));
  EXPECT_TRUE(validUtf8("plain \xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"));
  // A lead byte at the very end, with no continuation after it, makes the whole text invalid.
  EXPECT_FALSE(validUtf8("plain \xC3"));
  EXPECT_FALSE(validUtf8("\xFF plain"));
}

}  // namespace
}  // namespace qb::base
