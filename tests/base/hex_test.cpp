/*
 * Checks hexEncode and hexDecode. Encoding writes each byte as two digits, lowercase unless
 * HexCase::upper is given, and takes a string_view or a span of std::byte. Decoding accepts digits
 * of either case and gives nullopt for an odd count or for any character outside 0-9, a-f and A-F.
 * All 256 byte values must round-trip.
 */
#include "base/hex.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qb::base {
namespace {

TEST(Hex, EncodesEveryByteAsTwoDigits) {
  struct Case {
    std::string_view bytes;
    std::string_view lower;
    std::string_view upper;
  };
  const auto cases = std::to_array<Case>({
      {"", "", ""},
      {std::string_view("\0", 1), "00", "00"},
      {"\x0f\xf0", "0ff0", "0FF0"},
      {"\xde\xad\xbe\xef", "deadbeef", "DEADBEEF"},
      {"az", "617a", "617A"},
  });
  for (const auto& c : cases) {
    EXPECT_EQ(hexEncode(c.bytes), c.lower) << "case: " << c.lower;
    EXPECT_EQ(hexEncode(c.bytes, HexCase::upper), c.upper) << "case: " << c.lower;
    // The same bytes viewed as std::byte, so the span overload must give the lowercase form too.
    EXPECT_EQ(hexEncode(std::as_bytes(std::span(c.bytes.data(), c.bytes.size()))), c.lower)
        << "case: " << c.lower;
  }
}

TEST(Hex, DecodesDigitsOfEitherCase) {
  struct Case {
    std::string_view digits;
    std::optional<std::string> bytes;
  };
  // The punctuation cases use the characters right next to the digit and letter ranges, so an
  // off-by-one range check would fail here.
  const auto cases = std::to_array<Case>({
      {"", std::string()},
      {"00", std::string("\0", 1)},
      {"deadBEEF", std::string("\xde\xad\xbe\xef")},
      {"617A", std::string("az")},
      {"0", std::nullopt},      // odd count
      {"abc", std::nullopt},    // odd count
      {"0g", std::nullopt},     // no digit
      {"G0", std::nullopt},
      {" 0", std::nullopt},     // no blank
      {"0x", std::nullopt},
      {"/:", std::nullopt},     // the neighbours of 0-9
      {"@`", std::nullopt},     // the neighbours of A and a
  });
  for (const auto& c : cases) {
    EXPECT_EQ(hexDecode(c.digits), c.bytes) << "case: " << c.digits;
  }
}

TEST(Hex, EveryByteRoundTrips) {
  std::string all;
  // Every byte value 0..255 once, NUL and the bytes above 0x7F included.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(hexDecode(hexEncode(all)), all);
  EXPECT_EQ(hexDecode(hexEncode(all, HexCase::upper)), all);
}

}  // namespace
}  // namespace qb::base
