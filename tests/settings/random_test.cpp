#include "settings/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>

namespace qb::settings {
namespace {

TEST(RandomHexTest, GivesTwoLowercaseDigitsPerByte) {
  for (std::size_t n : {0, 1, 16, 32, 300}) {
    const std::string hex = randomHex(n);
    EXPECT_EQ(hex.size(), 2 * n) << "case: " << n;
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << "case: " << n;
  }
}

TEST(RandomHexTest, SecretsDiffer) {
  // Two equal 256-bit draws would mean the source is not random at all.
  EXPECT_NE(randomHex(32), randomHex(32));
}

TEST(RandomHexTest, EveryDigitOccurs) {
  // 4096 digits: a digit that never occurs points at a broken nibble conversion.
  const std::string hex = randomHex(2048);
  for (char digit : std::string("0123456789abcdef")) {
    EXPECT_NE(hex.find(digit), std::string::npos) << "case: " << digit;
  }
}

TEST(RandomPortTest, StaysWithinTheRangeAndCoversIt) {
  int lowest = 65536;
  int highest = -1;
  for (int i = 0; i < 4000; ++i) {
    const int port = randomPort();
    ASSERT_GE(port, 20000);
    ASSERT_LE(port, 59999);
    lowest = std::min(lowest, port);
    highest = std::max(highest, port);
  }
  // Missing either end by more than 1000 has odds below e^-100 for a uniform draw.
  EXPECT_LT(lowest, 21000);
  EXPECT_GT(highest, 58999);
}

}  // namespace
}  // namespace qb::settings
