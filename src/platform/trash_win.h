#pragma once

// The parts of the Windows Recycle-Bin deletion that tests check on their own. Internal to the
// Windows backends.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace qb::platform {

// The shell's list of source items holding exactly `path`: the path in UTF-16 and its NUL, then
// the empty item that ends the list (a second NUL). A path holding a NUL cannot be written in
// the list and fails with "invalid path: it contains a NUL".
Result<std::wstring> shellSourceList(std::string_view path);

// The system's message for a Windows error code, in US English where the system has one, else in
// its default language, without the line break at its end; "winapi error #<code>" when the
// system has no message.
std::string systemMessage(std::uint32_t code);

}  // namespace qb::platform
