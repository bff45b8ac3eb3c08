/*
 * Picks how a file body goes out: small files are copied into the reply, and larger ones are
 * either copied in pieces or handed to the system.
 */
#include "service/http/file_route.h"

namespace qb::service {

FileRoute fileRoute(std::uint64_t length, bool copy) {
  if (length < smallFile) return FileRoute::intoReply;
  return copy ? FileRoute::pieces : FileRoute::system;
}

}  // namespace qb::service
