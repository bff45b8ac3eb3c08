#pragma once

// UTF-8 well-formedness, byte by byte.

#include <cstddef>
#include <string_view>

namespace qb::base {

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when it is not one (a bad
// lead byte, a missing or wrong continuation byte, an overlong form, a surrogate or a code point
// past U+10FFFF). `s` is not empty.
std::size_t utf8SequenceLength(std::string_view s);

bool validUtf8(std::string_view s);

}  // namespace qb::base
