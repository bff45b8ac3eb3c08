#pragma once

// A fresh, empty registry hive for one test: on Linux XDG_CONFIG_HOME points at a new temporary
// folder while the object lives; the folder is removed and the old value restored afterwards.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "settings/random.h"

namespace qb::testing {

class ScratchHive {
 public:
  ScratchHive()
      : dir_(std::filesystem::temp_directory_path() / ("qb-hive-" + settings::randomHex(8))) {
    std::filesystem::create_directory(dir_);
#ifndef _WIN32
    if (const char* old = std::getenv(variable)) saved_ = old;
    ::setenv(variable, dir_.c_str(), 1);
#endif
  }
  ~ScratchHive() {
#ifndef _WIN32
    if (saved_) {
      ::setenv(variable, saved_->c_str(), 1);
    } else {
      ::unsetenv(variable);
    }
#endif
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  ScratchHive(const ScratchHive&) = delete;
  ScratchHive& operator=(const ScratchHive&) = delete;

  const std::filesystem::path& dir() const { return dir_; }

 private:
  static constexpr const char* variable = "XDG_CONFIG_HOME";
  std::filesystem::path dir_;
  std::optional<std::string> saved_;
};

}  // namespace qb::testing
