#pragma once

// Reading JSON sent by a peer.

#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace qb::service {

// Decodes the first JSON value in `text`; whatever follows it is ignored. Empty or blank text
// fails with "EOF", a value cut off with "unexpected EOF".
Result<boost::json::value> decodeFirstJSON(std::string_view text);

// The string member `name` of an object: an exact match of the key first, else one that differs
// only in ASCII letter case. nullopt when there is none or it is null; an error when it is not a
// string.
Result<std::optional<std::string>> stringMember(const boost::json::object& object,
                                                std::string_view name);

}  // namespace qb::service
