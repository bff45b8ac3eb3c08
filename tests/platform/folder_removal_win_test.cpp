/*
 * Checks that removeFolderLater on Windows refuses to start when ComSpec is unset, empty or names
 * no program, and refuses a real interpreter when the folder name holds a "%", which the command
 * line cannot pass literally.
 */
#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "platform/folder_removal.h"
#include "platform/process.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

namespace qb::platform {
namespace {

TEST(RemoveFolderLaterWin, FailsWithoutAnInterpreterOrForAFolderItWouldMisread) {
  qb::test::TempDir parent;
  const std::string plain = parent.folder("plain");
  const std::string percent = parent.folder("100%");
  struct Case {
    std::optional<std::string> comspec;
    std::string dir;
  };
  const auto cases = std::to_array<Case>({
      {std::nullopt, plain},
      {"", plain},
      {R"(C:\no such folder\cmd.exe)", plain},
      {getEnv("ComSpec"), percent},
  });
  for (const Case& c : cases) {
    qb::test::ScopedEnvironment env;
    // A nullopt comspec is the unset case, which the failure message prints as "(unset)".
    env.set("ComSpec", c.comspec);
    auto started = removeFolderLater(c.dir);
    EXPECT_FALSE(started) << "case: " << c.comspec.value_or("(unset)") << " " << c.dir;
  }
}

}  // namespace
}  // namespace qb::platform
