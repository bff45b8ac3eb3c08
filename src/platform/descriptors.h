#pragma once

// The process's limit on open descriptors, which bounds how many connections and files the
// service can hold at once.

#include <cstddef>

namespace qb::platform {

// Raises the soft limit on open descriptors to the hard limit and gives the soft limit then in
// force. 0 means no such limit: on Windows sockets and handles are not counted against one.
std::size_t raiseDescriptorLimit();

// The soft limit on open descriptors now; 0 when there is none.
std::size_t descriptorLimit();

}  // namespace qb::platform
