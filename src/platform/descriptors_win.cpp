#include "platform/descriptors.h"

namespace qb::platform {

// Windows counts no sockets or handles against a per-process limit that a program could raise;
// the connection cap then comes from the server's own default.
std::size_t raiseDescriptorLimit() { return 0; }

std::size_t descriptorLimit() { return 0; }

}  // namespace qb::platform
