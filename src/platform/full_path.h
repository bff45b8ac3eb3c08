#pragma once

// Absolute paths as the system makes them from what a user typed.

#include <string>
#include <string_view>

#include "platform/error.h"

namespace qb::platform {

// `path` made absolute against the working directory and cleaned lexically (native_path::clean):
// one separator between elements, no "." elements, each ".." gone with the element before it, no
// separator at the end except in a root. The empty path names the working directory itself.
// Links are not resolved. A path holding a NUL fails.
//
// On Windows GetFullPathNameW does the first part, with its own rules (a drive-relative "C:x"
// is taken against that drive's working directory, trailing dots and spaces of the last element
// go); on Linux a relative path is joined to the working directory.
Result<std::string> fullPath(std::string_view path);

}  // namespace qb::platform
