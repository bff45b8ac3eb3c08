#pragma once

// Bytes written as hexadecimal digits and read back.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qb::base {

enum class HexCase { lower, upper };

// The digit of a value 0-15.
constexpr char hexDigit(unsigned value, HexCase letters = HexCase::lower) {
  return (letters == HexCase::lower ? "0123456789abcdef" : "0123456789ABCDEF")[value & 0xF];
}

// Appends the two digits of `byte`, the high one first.
void appendHexByte(std::string& out, unsigned char byte, HexCase letters = HexCase::lower);

// Two digits for every byte.
std::string hexEncode(std::string_view bytes, HexCase letters = HexCase::lower);
std::string hexEncode(std::span<const std::byte> bytes, HexCase letters = HexCase::lower);

// The value of a digit of either case, or -1 when `c` is none.
constexpr int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of an even number of digits of either case; nullopt for an odd count or a
// character that is no digit.
std::optional<std::string> hexDecode(std::string_view digits);

}  // namespace qb::base
