#include "cmd/shell.h"

#include "platform/paths.h"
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

std::string installDirUnder(std::string_view base, char separator) {
  std::string dir(base);
  if (!dir.empty()) dir += separator;
  dir += "Programs";
  dir += separator;
  dir += "Quillbright";
  return dir;
}

std::string installDir() {
  std::string base = platform::getEnv("LOCALAPPDATA").value_or("");
  if (base.empty()) base = platform::localAppDataDir();
  return installDirUnder(base, platform::pathSeparator);
}

}  // namespace qb::cmd
