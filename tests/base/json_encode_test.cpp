#include "base/json_encode.h"

#include <gtest/gtest.h>

#include <array>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace qb::base {
namespace {

TEST(EncodeJSON, EscapesStringsForScriptsAndMarkup) {
  struct Case {
    std::string_view name;
    std::string input;
    std::string expected;  // the encoded string, quotes included
  };
  // Replacement goes byte by byte, not sequence by sequence: the three bytes of an encoded
  // surrogate give three U+FFFD, and an ASCII byte after a cut sequence stays itself. DEL (0x7F)
  // is not escaped.
  const auto cases = std::to_array<Case>({
      {"plain", "abc", R"("abc")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other control bytes", std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"delete passes", "\x7f", "\"\x7f\""},
      {"markup characters", "<a href=x>&amp;</a>",
       R"("\u003ca href=x\u003e\u0026amp;\u003c/a\u003e")"},
      {"line and paragraph separators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"valid multibyte kept", "\u00e9\u4e2d\U0001F600", "\"\u00e9\u4e2d\U0001F600\""},
      {"replacement character kept", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      {"invalid lead byte", "a\xffz", R"("a\ufffdz")"},
      {"lone continuation byte", "\x80", R"("\ufffd")"},
      {"truncated sequence", "\xe4\xb8", R"("\ufffd\ufffd")"},
      {"truncated before ASCII", "\xe4\xb8z", R"("\ufffd\ufffdz")"},
      {"overlong form", "\xc0\xaf", R"("\ufffd\ufffd")"},
      {"overlong three bytes", "\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},
      {"surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"last code point", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
  });
  for (const auto& c : cases) {
    EXPECT_EQ(encodeJSON(boost::json::value(c.input)), c.expected) << "case: " << c.name;
  }
}

TEST(EncodeJSON, WritesNumbersInShortestForm) {
  struct Case {
    std::string_view name;
    boost::json::value input;
    std::string expected;
  };
  // 0.000001 and 1e20 stay plain while 1e-7 and 1e21 take exponent form; integral doubles such as
  // 3.0 lose their fraction, and negative zero keeps its sign.
  const auto cases = std::to_array<Case>({
      {"negative int64", std::int64_t{-42}, "-42"},
      {"largest uint64", std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {"integral double", 3.0, "3"},
      {"fraction", 0.1, "0.1"},
      {"shortest round trip", 1.0 / 3.0, "0.3333333333333333"},
      {"small plain", 0.000001, "0.000001"},
      {"small exponent", 0.0000001, "1e-7"},
      {"large plain", 1e20, "100000000000000000000"},
      {"large exponent", 1e21, "1e+21"},
      {"negative zero", -0.0, "-0"},
  });
  for (const auto& c : cases) {
    EXPECT_EQ(encodeJSON(c.input), c.expected) << "case: " << c.name;
  }
}

TEST(EncodeJSON, KeepsMemberOrderAndEscapesKeys) {
  boost::json::object inner;
  inner["z"] = 1;
  inner["a<"] = boost::json::array{true, nullptr, "x"};
  boost::json::object outer;
  outer["outer"] = inner;
  outer["empty"] = boost::json::object();
  // z staying ahead of a< shows members are not sorted; the key a< is escaped like a string value,
  // and an empty object stays {}.
  EXPECT_EQ(encodeJSON(outer), R"({"outer":{"z":1,"a\u003c":[true,null,"x"]},"empty":{}})");
}

}  // namespace
}  // namespace qb::base
