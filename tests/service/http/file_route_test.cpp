/*
 * Checks that fileRoute picks how a file body is sent from its length and whether it is copied:
 * below smallFile into the reply, from smallFile on by the system, or in pieces when copied.
 */
#include "service/http/file_route.h"

#include <gtest/gtest.h>

#include <array>

namespace qb::service {
namespace {

TEST(FileRoute, SmallFilesGoIntoTheReplyLargeOnesToTheSystemUnlessCopied) {
  struct Case {
    std::uint64_t length;
    bool copy;
    FileRoute route;
  };
  // Copying changes nothing below smallFile; 2^40 shows that no length is too large for the system
  // route.
  const auto cases = std::to_array<Case>({
      {0, false, FileRoute::intoReply},
      {smallFile - 1, true, FileRoute::intoReply},
      {smallFile, false, FileRoute::system},
      {smallFile, true, FileRoute::pieces},
      {std::uint64_t{1} << 40, false, FileRoute::system},
  });
  for (const Case& c : cases) {
    EXPECT_EQ(fileRoute(c.length, c.copy), c.route)
        << "case: " << c.length << (c.copy ? " copied" : "");
  }
}

}  // namespace
}  // namespace qb::service
