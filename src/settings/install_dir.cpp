/*
 * Builds the per-user install path by appending fixed folder names to a base folder.
 */
#include "settings/install_dir.h"

#include "platform/path_syntax.h"
#include "platform/process.h"

namespace qb::settings {

std::string installDirUnder(std::string_view base, char separator) {
  std::string dir(base);
  // No separator is added after an empty base, so the result stays relative rather than rooted.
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

}  // namespace qb::settings
