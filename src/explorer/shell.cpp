/*
 * Binds the shell operations declared in shell.h to the platform layer and gathers them, with the
 * thread's sleep and the steady clock, into the Effects record that the Explorer commands run
 * with.
 */
#include "explorer/shell.h"

#include <thread>

#include "platform/process.h"
#include "platform/ui.h"

namespace qb::explorer {

int messageBox(std::string_view caption, std::string_view text, unsigned style) {
  return platform::showMessageBox(caption, text, style);
}

Status openURL(std::string_view url) { return platform::openUrl(url); }

std::string exePath() {
  // The fallback name also goes through link resolving, so links are followed whichever source
  // gave the path.
  std::string path = platform::executablePath().value_or(platform::programName());
  return platform::resolveLinks(path).value_or(path);
}

Effects systemEffects() {
  return Effects{
      .messageBox = messageBox,
      .openURL = openURL,
      .exePath = exePath,
      .startDetached = platform::startDetached,
      .sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
      .now = [] { return std::chrono::steady_clock::now(); },
  };
}

}  // namespace qb::explorer
