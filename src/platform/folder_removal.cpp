/*
 * Builds the Windows delayed-removal command line without touching the system. Both inputs are
 * checked before any text is joined, so a refused path yields an error rather than a line.
 */
#include "platform/folder_removal.h"

#include <algorithm>

namespace qb::platform {
namespace {

bool holdsControlCharacter(std::string_view text) {
  // The cast to unsigned char keeps UTF-8 bytes above 0x7F, which are negative as signed char,
  // from counting as control characters.
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

}  // namespace

Result<std::string> windowsRemovalCommandLine(std::string_view interpreter, std::string_view dir) {
  // Every refusal message begins "remove <dir>: ", naming the folder even when the interpreter is
  // at fault.
  const auto refuse = [&](std::string_view why) {
    return fail("remove " + std::string(dir) + ": " + std::string(why));
  };
  if (interpreter.empty()) return refuse("no command interpreter is named");
  if (dir.empty()) return refuse("the folder is not named");
  if (interpreter.find('"') != std::string_view::npos || holdsControlCharacter(interpreter)) {
    return refuse("the command interpreter's path holds a double quote or a control character");
  }
  if (dir.find_first_of("\"%") != std::string_view::npos || holdsControlCharacter(dir)) {
    return refuse(
        "the path holds a double quote, a percent sign or a control character, which the command "
        "interpreter would not take literally");
  }
  return "\"" + std::string(interpreter) +
         "\" /v:off /c ping 127.0.0.1 -n 3 > nul & rmdir /s /q \"" + std::string(dir) + "\"";
}

}  // namespace qb::platform
