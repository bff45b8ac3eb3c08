// The session request's JSON as the control endpoint reads it: the first value of the body, and
// its "left" and "right" members, matched exactly or without regard to ASCII case.

#include <boost/json/object.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "service/json_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The control endpoint reads at most 64 KiB of the body.
  const std::string_view body(reinterpret_cast<const char*>(data), size < 65536 ? size : 65536);
  auto value = qb::service::decodeFirstJSON(body);
  if (!value) return 0;
  const boost::json::object* object = value->if_object();
  if (object == nullptr) return 0;
  for (const std::string_view name : {"left", "right"}) {
    (void)qb::service::stringMember(*object, name);
  }
  return 0;
}
