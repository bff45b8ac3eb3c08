// Media types as header fields carry them: a parsed type is in lower case and made of token
// characters around one slash, and parameter names are lower-case tokens.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "service/media_type.h"

namespace {

// A token as the parser takes it: a printable ASCII character other than the separators
// ()<>@,;:\"/[]?= (braces are token characters here).
bool isTokenChar(char c) {
  return c > ' ' && c < 0x7f && std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

bool lowerToken(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!isTokenChar(c) || (c >= 'A' && c <= 'Z')) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = qb::service::parseMediaType(text);
  if (!parsed) return 0;
  const std::size_t slash = parsed->type.find('/');
  if (slash == std::string_view::npos) std::abort();
  if (!lowerToken(std::string_view(parsed->type).substr(0, slash)) ||
      !lowerToken(std::string_view(parsed->type).substr(slash + 1))) {
    std::abort();
  }
  for (const auto& [name, value] : parsed->parameters) {
    if (!lowerToken(name)) std::abort();
  }
  return 0;
}
