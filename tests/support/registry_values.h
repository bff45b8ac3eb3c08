#pragma once

// One value under a registry key, written or read in a single call, for tests that set up or
// inspect what the settings store keeps.

#include <gtest/gtest.h>

#include <string>

#include "platform/registry.h"

namespace qb::test {

// Creates the key at `path` if needed and writes the value; a failure fails the test.
inline void putValue(const std::string& path, const std::string& name,
                     const platform::RegValue& value) {
  auto key = platform::RegKey::create(path);
  ASSERT_TRUE(key) << key.error().message;
  auto written = key->write(name, value);
  ASSERT_TRUE(written) << written.error().message;
}

inline Result<platform::RegValue> getValue(const std::string& path, const std::string& name) {
  auto key = platform::RegKey::open(path, platform::RegAccess::read);
  if (!key) return std::unexpected(key.error());
  return key->read(name);
}

}  // namespace qb::test
