#pragma once

// The effects of the Explorer commands gathered in one record, so that tests can give fakes.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace qb::explorer {

// What the Explorer commands do to the world beyond the settings, the file system and the
// loopback service: the program runs with systemEffects(), tests with fakes.
struct Effects {
  std::function<int(std::string_view caption, std::string_view text, unsigned style)> messageBox;
  // Opens a URL that holds a secret, off other users' sight (platform::openSecretUrl).
  std::function<Status(std::string_view url)> openURL;
  std::function<std::string()> exePath;
  // Starts a program and does not wait for it.
  std::function<Status(std::string_view exe, const std::vector<std::string>& args)> startDetached;
  // Starts the removal of a folder that goes on after this program has ended.
  std::function<Status(std::string_view dir)> removeFolderLater;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::chrono::steady_clock::time_point()> now;
};

// The real effects: the functions above (openURL is platform::openSecretUrl),
// platform::startDetached, platform::removeFolderLater, the thread's sleep and the steady clock.
Effects systemEffects();

}  // namespace qb::explorer
