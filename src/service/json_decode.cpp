/*
 * Parses the first JSON value out of a text and reads optional string members from a decoded
 * object, turning each failure into a readable error instead of an exception.
 */
#include "service/json_decode.h"

#include <boost/json/parser.hpp>
#include <boost/json/stream_parser.hpp>
#include <optional>
#include <string>

#include "base/ascii.h"

namespace qb::service {
namespace {

bool isBlank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

std::string_view kindName(boost::json::kind k) {
  switch (k) {
    case boost::json::kind::object:
      return "object";
    case boost::json::kind::array:
      return "array";
    case boost::json::kind::string:
      return "string";
    case boost::json::kind::bool_:
      return "bool";
    case boost::json::kind::null:
      return "null";
    default:
      return "number";
  }
}

}  // namespace

// write_some stops after one complete value and leaves the rest of the text unread, so trailing
// text is ignored. A bare number such as "12" could still go on, so finish() is what completes it.
Result<boost::json::value> decodeFirstJSON(std::string_view text) {
  if (isBlank(text)) return fail("EOF");
  boost::json::stream_parser parser;
  boost::system::error_code ec;
  parser.write_some(text.data(), text.size(), ec);
  if (!ec && !parser.done()) parser.finish(ec);
  // Text cut short inside a value, such as {"a":, ends here.
  if (ec == boost::json::error::incomplete) return fail("unexpected EOF");
  if (ec) return fail("invalid JSON: " + ec.message());
  return parser.release();
}

Result<std::optional<std::string>> stringMember(const boost::json::object& object,
                                                std::string_view name) {
  const boost::json::value* found = object.if_contains(name);
  if (!found) {
    // Falls back to a case-insensitive match. The loop doesn't break, so the last matching key
    // wins.
    for (const auto& member : object) {
      if (base::equalsIgnoringAsciiCase(member.key(), name)) found = &member.value();
    }
  }
  // A missing member and a null one both yield an empty optional, never an error.
  if (!found || found->is_null()) return std::optional<std::string>();
  // For example, {"id":5} read as "id" fails with: json: cannot use a number as "id".
  if (!found->is_string()) {
    return fail("json: cannot use a " + std::string(kindName(found->kind())) + " as \"" +
                std::string(name) + "\"");
  }
  return std::optional<std::string>(std::string(found->get_string()));
}

}  // namespace qb::service
