/*
 * Builds the Effects record the program runs with by binding each field to its real counterpart:
 * the shell's message box and executable path, the platform's detached start, secret URL opening
 * and later folder removal, the thread's sleep and the steady clock.
 */
#include "explorer/effects.h"

#include <thread>

#include "cmd/shell.h"
#include "platform/folder_removal.h"
#include "platform/private_page.h"
#include "platform/process.h"

namespace qb::explorer {

Effects systemEffects() {
  return Effects{
      .messageBox = cmd::messageBox,
      // The compare URL carries the session's token.
      .openURL = [](std::string_view url) { return platform::openSecretUrl(url); },
      .exePath = cmd::exePath,
      .startDetached = platform::startDetached,
      .removeFolderLater = platform::removeFolderLater,
      .sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
      .now = [] { return std::chrono::steady_clock::now(); },
  };
}

}  // namespace qb::explorer
