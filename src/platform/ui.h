#pragma once

// The three ways the program speaks to the user: a message box, the default browser, and the
// choice of language.

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace qb::platform {

// Message-box results, with the numbers Windows gives them.
inline constexpr int idOk = 1;
inline constexpr int idYes = 6;
inline constexpr int idNo = 7;

// Shows a message box and blocks until it is closed. `style` is a MessageBoxW style made of an
// icon (16 error, 32 question, 48 warning, 64 information) and the buttons (0 OK, 4 Yes/No).
// Returns idYes only when a question was accepted; idNo otherwise; idOk for an OK box.
//
// On Windows: MessageBoxW with no owner and style | MB_SETFOREGROUND. On Linux: zenity when a
// display is present (DISPLAY or WAYLAND_DISPLAY) and zenity is on PATH; else the text goes to
// standard error and a question is asked on the terminal when standard input is one, else No.
int showMessageBox(std::string_view caption, std::string_view text, unsigned style);

// Opens the URL in the default browser and does not wait. A URL holding a NUL fails before any
// call. On Windows ShellExecuteW "open"; on Linux xdg-open, started detached.
Status openUrl(std::string_view url);

// The user's preferred UI language names, most preferred first ("zh-CN", "en-US"); empty when
// unknown. On Linux the first name in LANGUAGE, else LC_ALL, LC_MESSAGES, LANG ("zh_TW.UTF-8").
std::vector<std::string> preferredUILanguages();

}  // namespace qb::platform
