#pragma once

// The program's version text, set by the build. It lives below the service so that every layer
// can show it: the control hello, the installer's questions and the uninstall entry.

#include <string_view>

namespace qb {

inline constexpr std::string_view version = QB_VERSION;

}  // namespace qb
