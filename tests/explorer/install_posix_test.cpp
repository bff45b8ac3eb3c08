// The order in which uninstall removes what install made, seen through removals that fail: a menu
// file that is a folder, keys the Linux hive refuses to delete. It stops at the first failure and
// leaves everything after it.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>

#include "explorer/install.h"
#include "support/explorer_world.h"
#include "support/hive_sql.h"
#include "support/menu_verbs.h"
#include "support/registry_values.h"

namespace qb::explorer {
namespace {

namespace fs = std::filesystem;
using test::World;

TEST(UninstallPosix, RemovesVerbsThenSettingsThenTheEntryThenTheFolder) {
  struct Case {
    std::string refusedKey;  // the key whose deletion fails; "" for the menu file
    bool verbsGone, stateGone, entryGone;
  };
  const auto cases = std::to_array<Case>({
      {"", false, false, false},
      {"State", true, false, false},
      {"Uninstall", true, true, false},
  });
  for (const Case& c : cases) {
    World world;
    world.dir.folder("download");
    world.exe = world.dir.file("download/QuillbrightHelper", "exe");
    const std::string dir = world.dir / "Quillbright";
    ASSERT_TRUE(install(world.store, dir, cmd::englishTexts, true, world.effects()));
    const std::string menu =
        std::string(std::getenv("XDG_DATA_HOME")) + "/kio/servicemenus/quillbright-select.desktop";
    if (c.refusedKey.empty()) {
      // A folder in the place of a menu file is not removed.
      fs::remove(menu);
      fs::create_directories(menu + "/inside");
    } else {
      ASSERT_TRUE(qb::test::refuseKeyDeletion(world.hive(), c.refusedKey));
    }

    auto removed = uninstall(world.store, dir, cmd::englishTexts, true, world.effects());

    ASSERT_FALSE(removed) << "case: " << c.refusedKey;
    EXPECT_NE(removed.error().message.find(c.refusedKey.empty() ? menu : "refused by the test"),
              std::string::npos)
        << removed.error().message;
    EXPECT_EQ(!qb::test::shownVerb(world.store, "Drive", homeKey), c.verbsGone)
        << "case: " << c.refusedKey;
    EXPECT_EQ(!qb::test::getValue(world.store.State, "Secret"), c.stateGone)
        << "case: " << c.refusedKey;
    EXPECT_EQ(!qb::test::getValue(world.store.Uninstall, "DisplayName"), c.entryGone)
        << "case: " << c.refusedKey;
    EXPECT_TRUE(fs::exists(dir + "/QuillbrightHelper")) << "case: " << c.refusedKey;
    EXPECT_TRUE(world.removalsLater.empty());
    EXPECT_TRUE(world.boxes.empty());
    if (c.refusedKey.empty()) fs::remove_all(menu);
    if (!c.refusedKey.empty()) {
      (void)qb::test::runOnHive(world.hive(), "DROP TRIGGER refuse_delete_" + c.refusedKey);
    }
  }
}

}  // namespace
}  // namespace qb::explorer
