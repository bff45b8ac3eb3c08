#pragma once

#include <cstddef>
#include <string>

namespace qb::settings {

// A port from 20000 to 59999, uniformly drawn from the cryptographic random source; 47321 when
// the source fails.
int randomPort();

// n random bytes as 2n lowercase hexadecimal digits. A failing random source ends the process:
// secrets and tokens must never be predictable.
std::string randomHex(std::size_t n);

}  // namespace qb::settings
