#pragma once

#include <cstddef>
#include <span>

#include "platform/error.h"

namespace qb::platform {

// Fills `out` from the system's cryptographic random source (getrandom on Linux,
// BCryptGenRandom on Windows).
Status randomBytes(std::span<std::byte> out);

}  // namespace qb::platform
