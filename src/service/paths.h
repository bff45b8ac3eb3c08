#pragma once

// Where a page of a compare session may reach: a side ("left" or "right") and a path relative
// to that side's compared item, turned into a path on disk inside that item, or refused.

#include <array>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "service/session.h"

namespace qb::service {

// The one error of every refusal that is not a file-system error.
inline const Error errBadPath{"bad path"};

// The device names Windows opens in any folder, in upper case. COM and LPT with a superscript
// one, two or three are among them: Windows takes those digits for 1, 2 and 3.
inline constexpr auto reservedNames = std::to_array<std::string_view>({
    // clang-format off
    "CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$",
    "COM1", "LPT1", "COM2", "LPT2", "COM3", "LPT3", "COM4", "LPT4", "COM5", "LPT5",
    "COM6", "LPT6", "COM7", "LPT7", "COM8", "LPT8", "COM9", "LPT9",
    "COM\u00B9", "LPT\u00B9", "COM\u00B2", "LPT\u00B2", "COM\u00B3", "LPT\u00B3",
    // clang-format on
});

// Whether `name` may be one element of a relative path. Refused: "", "." and ".."; more than
// 255 bytes; a backslash, slash, colon, asterisk, question mark, double quote, less-than,
// greater-than, vertical bar or NUL; a character below U+0020 (bytes that are not UTF-8 are not
// such characters); a period or space at the end; and a reserved device name, whatever its
// case, with or without an extension ("Com1.log", "CON .txt").
bool validName(std::string_view name);

// The compared item of `side`: "left" gives Left, "right" gives Right (exact case); any other
// side gives errBadPath.
Result<std::string> root(const Session& session, std::string_view side);

// The path on disk of `relativePath` ("/" between names; "" for the compared item itself) on
// `side`. Refused with errBadPath: an unknown side, any non-empty path in a files session, a
// name validName refuses, a link or other special entry on the way (lstatPath), and a result
// outside the compared item. Names that do not exist yet are allowed, so that the caller can
// create them; any other failing look-up on the way returns that error unchanged.
Result<std::string> resolve(const Session& session, std::string_view side,
                            std::string_view relativePath);

}  // namespace qb::service
