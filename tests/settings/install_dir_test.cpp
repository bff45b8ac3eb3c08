/*
 * Checks how the install folder is derived. installDirUnder appends Programs and a product folder
 * to a base, using the given separator. installDir takes its base from LOCALAPPDATA when that is
 * set and non-empty, and otherwise from platform::localAppDataDir.
 */
#include "settings/install_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "platform/path_syntax.h"
#include "platform/process.h"
#include "support/scoped_environment.h"

namespace qb::settings {
namespace {

TEST(InstallDir, JoinsProgramsAndProductFolder) {
  EXPECT_EQ(installDirUnder("C:\\Users\\user\\AppData\\Local", '\\'),
            "C:\\Users\\user\\AppData\\Local\\Programs\\Quillbright");
  EXPECT_EQ(installDirUnder("/home/u/.local/share", '/'),
            "/home/u/.local/share/Programs/Quillbright");
  // An empty base yields a relative path with no leading separator.
  EXPECT_EQ(installDirUnder("", '\\'), "Programs\\Quillbright");
}

TEST(InstallDir, LocalAppDataWinsUnlessEmpty) {
  struct Case {
    std::optional<std::string> localAppData;
    bool fromVariable;
  };
  const auto cases = std::to_array<Case>({
      {"/from/the/variable", true},
      {"", false},
      {std::nullopt, false},
  });
  for (const auto& c : cases) {
    test::ScopedEnvironment env;
    env.set("LOCALAPPDATA", c.localAppData);
    // Unset and empty both fall back to the platform's own folder.
    const std::string base = c.fromVariable ? *c.localAppData : platform::localAppDataDir();
    EXPECT_EQ(installDir(), installDirUnder(base, platform::pathSeparator))
        << "case: " << c.localAppData.value_or("(unset)");
  }
}

}  // namespace
}  // namespace qb::settings
