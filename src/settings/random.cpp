#include "settings/random.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "base/hex.h"
#include "platform/random.h"

namespace qb::settings {

namespace {

constexpr std::uint32_t firstPort = 20000;
constexpr std::uint32_t portCount = 40000;
constexpr int fallbackPort = 47321;

}  // namespace

int randomPort() {
  // Draws at or above the largest multiple of portCount are rejected so that every port is
  // equally likely (a plain modulo would favour the low ones).
  constexpr std::uint64_t range = std::uint64_t{std::numeric_limits<std::uint32_t>::max()} + 1;
  constexpr std::uint64_t acceptBelow = range - range % portCount;
  for (;;) {
    std::array<std::byte, sizeof(std::uint32_t)> bytes{};
    if (!platform::randomBytes(bytes)) return fallbackPort;
    std::uint32_t draw = 0;
    std::memcpy(&draw, bytes.data(), bytes.size());
    if (draw < acceptBelow) return static_cast<int>(firstPort + draw % portCount);
  }
}

std::string randomHex(std::size_t n) {
  std::vector<std::byte> bytes(n);
  // Secrets and tokens must never be predictable, so there is no fallback.
  if (!platform::randomBytes(bytes)) std::abort();
  return base::hexEncode(bytes);
}

}  // namespace qb::settings
