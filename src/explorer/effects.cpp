#include "explorer/effects.h"

#include <thread>

#include "cmd/shell.h"
#include "platform/folder_removal.h"
#include "platform/process.h"

namespace qb::explorer {

Effects systemEffects() {
  return Effects{
      .messageBox = cmd::messageBox,
      .openURL = cmd::openURL,
      .exePath = cmd::exePath,
      .startDetached = platform::startDetached,
      .removeFolderLater = platform::removeFolderLater,
      .sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
      .now = [] { return std::chrono::steady_clock::now(); },
  };
}

}  // namespace qb::explorer
