#pragma once

// Errors from errno values, shared by the POSIX backends.

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace qb::platform {

inline ErrorKind errnoKind(int error) {
  if (error == ENOENT || error == ENOTDIR) return ErrorKind::notFound;
  if (error == EACCES || error == EPERM) return ErrorKind::accessDenied;
  if (error == ENOSPC || error == EDQUOT) return ErrorKind::noSpace;
  return ErrorKind::other;
}

// "<operation> <subject>: <the system's reason>", with the kind the error number means.
inline std::unexpected<Error> failErrno(std::string_view operation, std::string_view subject,
                                        int error) {
  return fail(std::string(operation) + " " + std::string(subject) + ": " + std::strerror(error),
              errnoKind(error));
}

}  // namespace qb::platform
