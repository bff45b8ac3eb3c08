#pragma once

// Errors as values: every operation that can fail returns Result<T> or Status.

#include <expected>
#include <string>
#include <utility>

namespace qb {

// What callers branch on; everything else is in the message.
// special: a link, junction, device or pipe met where a file or folder was asked for (refused
// without being followed). noSpace: the disk or the user's quota is full. wouldWait: a step asked
// not to wait (Wait::never) would have waited on the disk or on another write's lock; nothing was
// done, and the caller asks again where waiting is allowed.
enum class ErrorKind { other, notFound, accessDenied, special, noSpace, wouldWait };

struct Error {
  std::string message;  // the text users see
  ErrorKind kind = ErrorKind::other;

  bool isNotFound() const { return kind == ErrorKind::notFound; }
  bool isAccessDenied() const { return kind == ErrorKind::accessDenied; }
  bool isSpecial() const { return kind == ErrorKind::special; }
  bool isNoSpace() const { return kind == ErrorKind::noSpace; }
  bool isWouldWait() const { return kind == ErrorKind::wouldWait; }
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message, ErrorKind kind = ErrorKind::other) {
  return std::unexpected(Error{std::move(message), kind});
}

}  // namespace qb
