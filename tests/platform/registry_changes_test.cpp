// RegistryChanges on every backend: whatever is written below Software, by this process through
// the registry, makes the next look say yes.

#include "platform/registry_changes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/registry.h"
#include "settings/random.h"
#include "settings/store.h"
#include "support/scratch_hive.h"

namespace qb::platform {
namespace {

TEST(RegistryChanges, EveryKindOfChangeIsSeenAtTheNextLook) {
  test::ScratchHive hive;
  // The random suffix keeps this key apart from any other key in the hive; the key is removed
  // again at the end.
  const std::string root = "Software\\QuillbrightTest-" + settings::randomHex(8);
  auto key = RegKey::create(root);
  ASSERT_TRUE(key) << key.error().message;
  const RegValue one{RegType::sz, "one", 0};
  const RegValue two{RegType::sz, "two", 0};

  struct Case {
    const char* what;
    std::function<void()> change;
  };
  // The cases run in order and each one builds on the one before: the delete needs the value
  // written first, and deleting the key also takes the subkey.
  const Case cases[] = {
      {"a value written", [&] { ASSERT_TRUE(key->write("Site", one)); }},
      {"the same value written over", [&] { ASSERT_TRUE(key->write("Site", two)); }},
      {"a value deleted", [&] { ASSERT_TRUE(key->deleteValue("Site")); }},
      {"a subkey created", [&] { ASSERT_TRUE(RegKey::create(root + "\\Below")); }},
      {"the key deleted", [&] { ASSERT_TRUE(settings::deleteTree(root)); }},
  };
  RegistryChanges changes;
  // The first look must say yes whatever state the hive is in, so each later look covers exactly
  // one change.
  EXPECT_TRUE(changes.changedSinceLastLook()) << "the first look";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    // A look that said no here would mean that this kind of change went unseen.
    EXPECT_TRUE(changes.changedSinceLastLook());
  }
  (void)settings::deleteTree(root);
}

}  // namespace
}  // namespace qb::platform
