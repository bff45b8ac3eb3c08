#pragma once

// Whether a file may be run as a program.

#include <string_view>

#include "platform/error.h"

namespace qb::platform {

// Lets the file at `path` be run by whoever may read it: on Linux the execute permission is
// added for the owner, the group and others where each has the read permission ("chmod"). On
// Windows a file runs by its name's extension, and nothing is changed.
Status markExecutable(std::string_view path);

}  // namespace qb::platform
