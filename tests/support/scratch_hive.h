#pragma once

// A fresh, empty registry hive for one test: on Linux XDG_CONFIG_HOME points at a new temporary
// folder while the object lives; the folder is removed and the old value restored afterwards.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "settings/random.h"
#include "support/scoped_environment.h"

namespace qb::test {

class ScratchHive {
 public:
  ScratchHive()
      : dir_(std::filesystem::temp_directory_path() / ("qb-hive-" + settings::randomHex(8))) {
    std::filesystem::create_directory(dir_);
#ifndef _WIN32
    env_.set("XDG_CONFIG_HOME", dir_.string());
#endif
  }
  ~ScratchHive() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  ScratchHive(const ScratchHive&) = delete;
  ScratchHive& operator=(const ScratchHive&) = delete;

  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  ScopedEnvironment env_;
};

}  // namespace qb::test
