#pragma once

#include <string>
#include <string_view>

#include "base/hex.h"

namespace qb::service {

// `text` in double quotes with quotes, backslashes and control bytes escaped, so that an argument
// shows unambiguously in an error message.
inline std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      base::appendHexByte(out, c);
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

}  // namespace qb::service
