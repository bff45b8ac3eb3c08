// Every test process gets folders of its own for settings, runtime files and program data, so
// tests never touch the developer's own settings or a running service of theirs.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace qb::test {
namespace {

class IsolatedEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<TempDir>();
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME"}) {
      const std::string path = (dir_->path() / name).string();
      std::filesystem::create_directory(path);
      setenv(name, path.c_str(), 1);
    }
    unsetenv("LOCALAPPDATA");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
  }
  void TearDown() override { dir_.reset(); }

 private:
  std::unique_ptr<TempDir> dir_;
};

[[maybe_unused]] auto* const isolated =
    ::testing::AddGlobalTestEnvironment(new IsolatedEnvironment);

}  // namespace
}  // namespace qb::test
