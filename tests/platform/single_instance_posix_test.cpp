// Where the Linux backend of platform/single_instance.h keeps its lock and which lock files it
// refuses. The promises every backend keeps are tested in single_instance_test.cpp.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/single_instance.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

namespace qb::platform {
namespace {

namespace fs = std::filesystem;

// Points XDG_RUNTIME_DIR somewhere for one test and puts the old value back at the end.
class RuntimeDirOverride {
 public:
  explicit RuntimeDirOverride(const std::optional<std::string>& value) {
    env_.set("XDG_RUNTIME_DIR", value);
  }

 private:
  test::ScopedEnvironment env_;
};

// A name no other test process uses, since a taken guard stays taken until the process ends.
std::string uniqueName(const std::string& what) {
  return "qb-test-" + what + "-" + std::to_string(::getpid());
}

TEST(SingleInstance, KeepsItsLockFileInTheRuntimeDir) {
  test::TempDir runtime;
  RuntimeDirOverride env(runtime.path().string());
  const std::string name = uniqueName("runtime");
  auto acquired = acquireSingleInstance(name);
  ASSERT_TRUE(acquired) << acquired.error().message;
  EXPECT_TRUE(*acquired);
  const fs::path lock = runtime / (name + ".lock");
  EXPECT_TRUE(fs::is_regular_file(lock));
  EXPECT_EQ(fs::status(lock).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(SingleInstance, UsesAPerUserFileInTmpWithoutAUsableRuntimeDir) {
  test::TempDir dir;
  std::ofstream(dir / "a-file") << "x";
  struct Case {
    std::optional<std::string> runtimeDir;
    std::string label;
  };
  const auto cases = std::to_array<Case>({
      {std::nullopt, "unset"},
      {"", "empty"},
      {dir / "a-file", "a file"},
      {dir / "missing", "missing"},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    RuntimeDirOverride env(c.runtimeDir);
    const std::string name = uniqueName("tmp" + std::to_string(i));
    const std::string expectedPath = "/tmp/" + name + "-" + std::to_string(::getuid()) + ".lock";
    auto acquired = acquireSingleInstance(name);
    ASSERT_TRUE(acquired) << "case: " << c.label << ": " << acquired.error().message;
    EXPECT_TRUE(*acquired) << "case: " << c.label;
    EXPECT_TRUE(fs::is_regular_file(expectedPath)) << "case: " << c.label;
    EXPECT_EQ(fs::status(expectedPath).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << "case: " << c.label;
    fs::remove(expectedPath);
  }
}

TEST(SingleInstance, RefusesALockPathThatIsNotAFileOfThisUser) {
  test::TempDir runtime;
  RuntimeDirOverride env(runtime.path().string());
  std::ofstream(runtime / "target") << "x";
  fs::create_symlink(runtime / "target", runtime / "link.lock");
  fs::create_directory(runtime / "folder.lock");
  std::ofstream(runtime / "foreign.lock") << "";
  // Only root can give a file away; for others the row is left out.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown((runtime / "foreign.lock").c_str(), 65534, 65534), 0);
  }

  struct Case {
    std::string name;
    std::string message;
    ErrorKind kind;
  };
  const auto cases = std::to_array<Case>({
      {"link", "open " + (runtime / "link.lock") + ": Too many levels of symbolic links",
       ErrorKind::other},
      {"folder", "open " + (runtime / "folder.lock") + ": Is a directory", ErrorKind::other},
      {"foreign", "lock file " + (runtime / "foreign.lock") + " is not a file of this user",
       ErrorKind::accessDenied},
  });
  for (const auto& c : cases) {
    if (c.name == "foreign" && !root) continue;
    auto acquired = acquireSingleInstance(c.name);
    ASSERT_FALSE(acquired) << "case: " << c.name;
    EXPECT_EQ(acquired.error().message, c.message) << "case: " << c.name;
    EXPECT_EQ(acquired.error().kind, c.kind) << "case: " << c.name;
  }
}

}  // namespace
}  // namespace qb::platform
