#pragma once

// How both HTTP client backends read a reply's header: libcurl hands it over line by line,
// WinHTTP as one block. Pure functions, tested on every platform.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/header_fields.h"

namespace qb::platform {

// The fields of one reply's header, taken a line at a time.
class ReplyHeaderLines {
 public:
  // One line, with or without its line break. A status line ("HTTP/...") starts afresh, so the
  // fields of an interim (1xx) reply do not count; a line that starts with a blank or a tab
  // continues the field before it; a line without a colon is ignored. Blanks around a name's
  // value are dropped.
  void add(std::string_view line);
  // The fields so far, in the order they came.
  base::HeaderFields fields() const;

 private:
  std::vector<std::pair<std::string, std::string>> lines_;
};

// The fields of a whole header block (the status line first, lines ended by CR LF).
base::HeaderFields parseReplyHeader(std::string_view block);

// Once the backend has decoded a coded body (decoding is set), the body's coding and encoded
// length no longer describe it: both fields go. A body sent "identity" or without a coding
// keeps them.
void forgetDecodedCoding(base::HeaderFields& headers, bool decoding);

}  // namespace qb::platform
