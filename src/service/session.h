#pragma once

// Compare sessions: the two compared items, their kind and the tool the page uses for them.

#include <string>
#include <string_view>

#include "platform/error.h"

namespace qb::service {

struct Session {
  std::string Kind;   // "files" or "folders"
  std::string Tool;   // "code", "table" or "data"; always "code" for folders
  std::string Left;   // lexically cleaned path of the left item
  std::string Right;  // lexically cleaned path of the right item
};

// A session for two existing items of one kind. Fails with the file-system error of the left
// path (else the right one), or when one is a file and the other a folder. The same path on both
// sides and relative paths are accepted.
Result<Session> newSession(std::string_view left, std::string_view right);

// The tool for two files: "table" when both extensions are table formats, else "data" when both
// are data formats, else "code". Extensions compare without regard to letter case.
std::string_view toolFor(std::string_view left, std::string_view right);

// The extension of a path: from its last dot to the end, or "" when a separator (either slash)
// comes first.
std::string_view extensionOf(std::string_view path);

}  // namespace qb::service
