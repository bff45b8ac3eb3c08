#pragma once

// The syntax of HTTP/1.1 header fields, shared by the service's server and the platform's client.

#include <cstdint>
#include <optional>
#include <string_view>

namespace qb::base {

// A character of a token: a letter, a digit or one of !#$%&'*+-.^_`|~.
constexpr bool isTokenChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A method, a field name or a coding: one or more token characters.
bool isToken(std::string_view text);

// Whether `value` can go out as a field's value: no CR, LF or NUL, which would end the field
// early and start another that nobody asked for.
bool isFieldValue(std::string_view value);

// `text` without the spaces and tabs around it.
std::string_view trimFieldWhitespace(std::string_view text);

// A Content-Length: one or more decimal digits that fit 64 bits, nothing else (no sign, no
// blank, no list); nullopt otherwise.
std::optional<std::uint64_t> parseContentLength(std::string_view text);

}  // namespace qb::base
