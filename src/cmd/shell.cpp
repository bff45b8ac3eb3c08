/*
 * Thin wrappers over the platform layer for message boxes, opening URLs and locating the running
 * executable, so that commands need not call it directly.
 */
#include "cmd/shell.h"

#include "platform/process.h"
#include "platform/ui.h"

namespace qb::cmd {

int messageBox(std::string_view caption, std::string_view text, unsigned style) {
  return platform::showMessageBox(caption, text, style);
}

Status openURL(std::string_view url) { return platform::openUrl(url); }

std::string exePath() {
  std::string path = platform::executablePath().value_or(platform::programName());
  return platform::resolveLinks(path).value_or(path);
}

}  // namespace qb::cmd
