#pragma once

// The small operations of the operating-system shell that several commands share.

#include <string>
#include <string_view>

#include "platform/error.h"

namespace qb::cmd {

// Message-box styles the commands use: icon and buttons.
inline constexpr unsigned styleError = 16;
inline constexpr unsigned styleQuestion = 36;  // question icon, Yes and No
inline constexpr unsigned styleWarning = 48;
inline constexpr unsigned styleInfo = 64;

// Shows a box and gives what it returned; only platform::idYes accepts a question.
int messageBox(std::string_view caption, std::string_view text, unsigned style);

// Opens the URL in the default browser.
Status openURL(std::string_view url);

// The full path of the running executable with links resolved; the program name as typed when
// the system cannot tell, and the unresolved path when resolving fails.
std::string exePath();

}  // namespace qb::cmd
