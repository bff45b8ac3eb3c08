#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace qb::platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The SHA-256 digest of the bytes (written out on Linux, BCrypt on Windows).
Sha256Digest sha256(std::string_view data);

}  // namespace qb::platform
