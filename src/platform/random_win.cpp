/*
 * Fills a byte span from the system-preferred generator in chunks a ULONG can count, and turns a
 * failing status into an error that carries its number.
 */
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <limits>
#include <string>

#include "platform/random.h"

namespace qb::platform {

Status randomBytes(std::span<std::byte> out) {
  // The system-preferred generator takes at most a ULONG's worth of bytes per call.
  std::size_t filled = 0;
  while (filled < out.size()) {
    const std::size_t chunk =
        std::min<std::size_t>(out.size() - filled, std::numeric_limits<ULONG>::max());
    const NTSTATUS status =
        ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data() + filled),
                          static_cast<ULONG>(chunk), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
      return fail("random: BCryptGenRandom: status " +
                  std::to_string(static_cast<unsigned long>(status)));
    }
    // A successful call fills every byte asked for, so the whole chunk counts; an empty span makes
    // no call and succeeds.
    filled += chunk;
  }
  return {};
}

}  // namespace qb::platform
