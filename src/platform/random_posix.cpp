#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/random.h"

namespace qb::platform {

Status randomBytes(std::span<std::byte> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    // getrandom may return fewer bytes than asked for large requests or when a signal arrives.
    const ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("random: getrandom: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace qb::platform
