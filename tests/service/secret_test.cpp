/*
 * Checks that secretMatches accepts only a string equal byte for byte to a 64-byte secret, and
 * refuses empty, shorter, longer, and ones differing only in the first or last byte.
 */
#include "service/secret.h"

#include <gtest/gtest.h>

#include <array>

namespace qb::service {
namespace {

TEST(Secret, MatchesOnlyTheSameBytes) {
  const std::string secret(64, 'a');
  struct Case {
    std::string presented;
    bool matches;
  };
  std::string lastByteChanged = secret;
  lastByteChanged.back() = 'b';
  std::string firstByteChanged = secret;
  firstByteChanged.front() = 'A';
  const auto cases = std::to_array<Case>({
      {secret, true},
      {"", false},
      {secret.substr(0, 63), false},
      {secret + "a", false},
      {lastByteChanged, false},
      {firstByteChanged, false},
  });
  for (const auto& c : cases) {
    EXPECT_EQ(secretMatches(c.presented, secret), c.matches) << "case: " << c.presented;
  }
}

}  // namespace
}  // namespace qb::service
