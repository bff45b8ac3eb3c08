#pragma once

#include <string_view>

#include "platform/error.h"

namespace qb::platform {

// Takes the per-user guard called `name` and holds it until the process ends. Gives false
// without error when another process holds it.
//
// On Windows a named mutex "Local\<name>" in the logon session's namespace. On Linux an
// exclusive flock on <name>.lock in $XDG_RUNTIME_DIR, else on a per-user file in the temporary
// folder.
Result<bool> acquireSingleInstance(std::string_view name);

}  // namespace qb::platform
