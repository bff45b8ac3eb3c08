// RegistryChanges on the Linux hive: a hive left alone is told apart from one that changed, and a
// change too recent to tell from the file times never reads as none.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/registry.h"
#include "platform/registry_changes.h"
#include "support/scratch_hive.h"

namespace qb::platform {
namespace {

namespace fs = std::filesystem;

// Moves the hive files' modification times an hour back, as if last written then.
void ageHive(const fs::path& dir) {
  for (const char* name : {"registry.sqlite3", "registry.sqlite3-wal"}) {
    const fs::path file = dir / "quillbright" / name;
    if (!fs::exists(file)) continue;
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
}

Status writeSite(const std::string& text) {
  auto key = RegKey::create("Software\\Quillbright");
  if (!key) return std::unexpected(key.error());
  return key->write("Site", {RegType::sz, text, 0});
}

TEST(RegistryChangesPosix, AQuietHiveSaysNoAndAWriteSaysYes) {
  test::ScratchHive hive;
  ASSERT_TRUE(writeSite("http://a.test"));
  RegistryChanges changes;
  EXPECT_TRUE(changes.changedSinceLastLook()) << "the first look";
  // Just written: the file times cannot yet tell a later change within their step.
  EXPECT_TRUE(changes.changedSinceLastLook());

  ageHive(hive.dir());
  EXPECT_TRUE(changes.changedSinceLastLook()) << "the times moved";
  EXPECT_FALSE(changes.changedSinceLastLook());
  EXPECT_FALSE(changes.changedSinceLastLook());

  ASSERT_TRUE(writeSite("http://b.test"));
  EXPECT_TRUE(changes.changedSinceLastLook());
  ageHive(hive.dir());
  (void)changes.changedSinceLastLook();
  ASSERT_FALSE(changes.changedSinceLastLook());

  // The hive removed, then made anew.
  fs::remove_all(hive.dir() / "quillbright");
  EXPECT_TRUE(changes.changedSinceLastLook());
  ASSERT_TRUE(writeSite("http://c.test"));
  ageHive(hive.dir());
  EXPECT_TRUE(changes.changedSinceLastLook());
}

}  // namespace
}  // namespace qb::platform
