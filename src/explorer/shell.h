#pragma once

// The small operations of the operating-system shell that several commands share, and the
// effects of the Explorer commands gathered in one record.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace qb::explorer {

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

// What the Explorer commands do to the world beyond the settings, the file system and the
// loopback service: the program runs with systemEffects(), tests with fakes.
struct Effects {
  std::function<int(std::string_view caption, std::string_view text, unsigned style)> messageBox;
  std::function<Status(std::string_view url)> openURL;
  std::function<std::string()> exePath;
  // Starts a program and does not wait for it.
  std::function<Status(std::string_view exe, const std::vector<std::string>& args)> startDetached;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::chrono::steady_clock::time_point()> now;
};

// The real effects: the functions above, platform::startDetached, the thread's sleep and the
// steady clock.
Effects systemEffects();

}  // namespace qb::explorer
