#pragma once

// Names whose exact bytes are not valid UTF-8 (on Linux any bytes but "/" and NUL; on Windows
// unpaired UTF-16 surrogates, which the program keeps as WTF-8) travel in JSON twice: shown,
// with U+FFFD for each byte that is not part of a valid sequence, and exact, percent-encoded.

#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <string_view>


namespace qb::service {

// `bytes` with every byte that starts no well-formed sequence shown as U+FFFD.
std::string shownName(std::string_view bytes);

// Every byte outside A-Z a-z 0-9 "-._~" as %XX, upper-case hex.
std::string percentEncoded(std::string_view bytes);

// The bytes of a percent-encoded text; nullopt when an escape is broken. "+" stays "+".
std::optional<std::string> percentDecoded(std::string_view text);

// Sets `object`'s "name" to the shown form of `bytes` and, when that differs from them,
// "rawName" to their percent-encoded form.
void putName(boost::json::object& object, std::string_view bytes);

}  // namespace qb::service
