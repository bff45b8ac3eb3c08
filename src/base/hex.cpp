/*
 * Hex encoding and decoding built on the header's hexDigit and hexValue: each byte becomes two
 * digits, high nibble first, and decoding reads the digits in pairs.
 */
#include "base/hex.h"

namespace qb::base {

void appendHexByte(std::string& out, unsigned char byte, HexCase letters) {
  out += hexDigit(byte >> 4, letters);
  out += hexDigit(byte & 0xF, letters);
}

std::string hexEncode(std::string_view bytes, HexCase letters) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) appendHexByte(out, static_cast<unsigned char>(c), letters);
  return out;
}

std::string hexEncode(std::span<const std::byte> bytes, HexCase letters) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::byte b : bytes) appendHexByte(out, std::to_integer<unsigned char>(b), letters);
  return out;
}

std::optional<std::string> hexDecode(std::string_view digits) {
  // An odd count is refused before any work is done.
  if (digits.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int high = hexValue(digits[i]), low = hexValue(digits[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // Example: "4f" gives 4*16+15 = 79; "4F" gives the same.
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

}  // namespace qb::base
