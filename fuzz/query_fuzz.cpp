// Query decoding: any raw query gives a value for any key without failing, and a value that was
// encoded and put in a query comes back whole.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "service/query.h"

namespace {

std::string formEncoded(std::string_view bytes) {
  constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += hex[byte >> 4];
    out += hex[byte & 0xF];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (const std::string_view key : {"side", "path", ""}) {
    (void)qb::service::queryValue(input, key);
  }
  // The input as a value: the first pair carries it, whatever follows.
  const std::string query = "path=" + formEncoded(input) + "&" + std::string(input);
  if (qb::service::queryValue(query, "path") != input) std::abort();
  return 0;
}
