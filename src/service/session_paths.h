#pragma once

// Where a page of a compare session may reach: a side ("left" or "right") and a path relative
// to that side's compared item, turned into a path on disk inside that item, or refused.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/folder.h"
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

// What a side and a relative path name, reached from the compared item by open folders: every
// later step acts relative to `folder`, which was opened and checked element by element, so a
// folder swapped for a link after the check leads nowhere else.
struct Target {
  // The path on disk, joined from the side's path and the names: for error texts and the
  // trash's record only, never opened again.
  std::string path;
  // The deepest folder of the way that exists: the compared folder itself when the path is
  // empty; for a compared file, the folder that holds it.
  platform::Folder folder;
  // The names below `folder` that lead to the target, the last one the target's; empty when the
  // target is the compared folder itself. Only the first may exist; the others, and the first
  // when `missing` is set, are names that do not exist yet.
  std::vector<std::string> rest;
  // Why the way stopped before the last name: the look-up that found a name missing (its
  // "No such file or directory" error, for the routes that need the target to exist).
  std::optional<Error> missing;
  // The compared file itself is reached as the user named it, through a link if it is one.
  platform::LastLink last = platform::LastLink::refuse;
};

// The target of `relativePath` ("/" between names; "" for the compared item itself) on `side`.
// Refused with errBadPath: an unknown side, any non-empty path in a files session, a name
// validName refuses, a link or other special entry on the way, and a side whose path does not
// hold what is joined to it (a relative side, a bare drive). Names that do not exist yet are
// allowed, so that the caller can create them; any other failing look-up on the way returns that
// error unchanged. With platform::Wait::never, a look-up that would wait on the disk gives
// ErrorKind::wouldWait; every answer it does give is the one Wait::may gives.
Result<Target> resolve(const Session& session, std::string_view side,
                       std::string_view relativePath,
                       platform::Wait wait = platform::Wait::may);

}  // namespace qb::service
