#pragma once

// Media types as header fields carry them ("multipart/form-data; boundary=x").

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qb::service {

struct MediaType {
  std::string type;                                             // "type/subtype" in lower case
  std::vector<std::pair<std::string, std::string>> parameters;  // names in lower case, values
                                                                // unquoted
};

// Parses type "/" subtype, both tokens, followed by parameters, each ";" and then token "=" token
// or quoted-string, with optional blanks around the ";". nullopt when the text does not follow
// that syntax.
std::optional<MediaType> parseMediaType(std::string_view text);

}  // namespace qb::service
