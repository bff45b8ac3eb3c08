/*
 * Turns a name's bytes into two JSON forms: a readable UTF-8 string with U+FFFD for bytes that
 * decode to nothing, and an exact percent-encoded string that percentDecoded turns back into the
 * same bytes.
 */
#include "service/raw_name.h"

#include "base/hex.h"
#include "base/utf8.h"

namespace qb::service {

std::string shownName(std::string_view bytes) {
  std::string shown;
  shown.reserve(bytes.size());
  while (!bytes.empty()) {
    const std::size_t length = base::utf8SequenceLength(bytes);
    // A byte that starts no valid sequence is replaced on its own, so decoding resumes at the very
    // next byte: "a\xFFb" shows as "a", U+FFFD, "b".
    if (length == 0) {
      shown += "\uFFFD";
      bytes.remove_prefix(1);
    } else {
      shown += bytes.substr(0, length);
      bytes.remove_prefix(length);
    }
  }
  return shown;
}

std::string percentEncoded(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      base::appendHexByte(out, byte, base::HexCase::upper);
    }
  }
  return out;
}

std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both hex digits must follow the "%": "%4" at the end, or "%zz", fails instead of passing
    // through.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = base::hexValue(text[i + 1]), low = base::hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

void putName(boost::json::object& object, std::string_view bytes) {
  object["name"] = shownName(bytes);
  if (!base::validUtf8(bytes)) object["rawName"] = percentEncoded(bytes);
}

}  // namespace qb::service
