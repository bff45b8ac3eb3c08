#include <windows.h>

#include "platform/process.h"
#include "platform/wide_win.h"
#include "support/scoped_environment.h"

namespace qb::test {
namespace {

// The process's environment block, which the platform code reads and started programs inherit.
void apply(const std::string& name, const std::optional<std::string>& value) {
  ::SetEnvironmentVariableW(platform::toWide(name).c_str(),
                            value ? platform::toWide(*value).c_str() : nullptr);
}

}  // namespace

ScopedEnvironment::~ScopedEnvironment() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
}

void ScopedEnvironment::set(const std::string& name, const std::optional<std::string>& value) {
  saved_.emplace_back(name, platform::getEnv(name));
  apply(name, value);
}

}  // namespace qb::test
