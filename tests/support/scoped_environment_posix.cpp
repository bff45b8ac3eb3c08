/*
 * Backs ScopedEnvironment with setenv and unsetenv. Each set first saves the variable's current
 * value, or its absence, so the destructor can put it back.
 */
#include <stdlib.h>

#include "support/scoped_environment.h"

namespace qb::test {
namespace {

std::optional<std::string> current(const std::string& name) {
  const char* value = ::getenv(name.c_str());
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void apply(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace

ScopedEnvironment::~ScopedEnvironment() {
  // Restored newest first, so a variable set twice ends with the value it had before the first
  // set.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
}

void ScopedEnvironment::set(const std::string& name, const std::optional<std::string>& value) {
  saved_.emplace_back(name, current(name));
  apply(name, value);
}

}  // namespace qb::test
