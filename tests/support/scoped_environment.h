#pragma once

// Sets environment variables for one test and puts the old values back at the end of the scope.
// The calls that change the environment differ by platform and live in the backend file.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qb::test {

class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment();

  // Sets `name` to `value`, which may be empty; nullopt removes it.
  void set(const std::string& name, const std::optional<std::string>& value);

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace qb::test
