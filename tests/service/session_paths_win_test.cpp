// Resolving and listing on Windows, with a link to a folder that the system already has.

#include <gtest/gtest.h>

#include <algorithm>

#include "service/entry.h"
#include "service/session_paths.h"
#include "support/system_links_win.h"

namespace qb::service {
namespace {

// The link's own folder is both sides of the session, so the link's name is a relative path inside
// it. Both the link itself and a path that reaches through it must be refused with "bad path".
TEST(ResolveWindows, AnExistingLinkIsRefusedOnTheWayAndLeftOutOfAListing) {
  const auto link = test::existingFolderLink();
  if (!link) GTEST_SKIP() << "no link to a folder is known on this system";
  const Session session{"folders", "code", link->folder, link->folder};
  for (const std::string& relative : {link->name, link->name + "/x"}) {
    auto path = resolve(session, "left", relative);
    // The message reads path->path only when the assertion fails, and that is exactly when path
    // holds a value.
    ASSERT_FALSE(path) << "case: " << relative << " gave " << path->path;
    EXPECT_EQ(path.error().message, "bad path");
  }
  auto folder = platform::Folder::open(link->folder);
  ASSERT_TRUE(folder) << folder.error().message;
  auto listed = listDir(*folder);
  ASSERT_TRUE(listed) << listed.error().message;
  // The listing must not be empty, so an empty folder cannot pass the check below without showing
  // that the link was left out.
  EXPECT_FALSE(listed->empty());
  EXPECT_TRUE(std::none_of(listed->begin(), listed->end(),
                           [&](const Entry& entry) { return entry.Name == link->name; }));
}

}  // namespace
}  // namespace qb::service
