/*
 * Reads back the Dolphin service-menu files under XDG_DATA_HOME as the verbs that tests compare;
 * the settings store is not consulted. shownVerb picks the file by the verb's key, checks its MIME
 * types against the item class, and returns its action's Name, Icon and Exec values. verbCommand
 * and verbIcon build the matching expected values.
 */
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "explorer/linux_menus.h"
#include "explorer/verbs.h"
#include "support/menu_reading.h"
#include "support/menu_verbs.h"

namespace qb::test {

std::optional<ShownVerb> shownVerb(const settings::Store&, std::string_view className,
                                   std::string_view key) {
  // Any key other than the select and compare keys maps to the "home" file.
  std::string id = key == explorer::selectKey    ? "select"
                   : key == explorer::compareKey ? "compare"
                                                 : "home";
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data == nullptr) return std::nullopt;
  std::ifstream in(std::string(data) + "/kio/servicemenus/quillbright-" + id + ".desktop");
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  auto file = readKeyFile(text.str());
  if (!file) return std::nullopt;
  const std::string mime = (*file)["Desktop Entry"]["MimeType"];
  const bool files = mime.find("application/octet-stream;") != std::string::npos;
  const bool folders = mime.find("inode/directory;") != std::string::npos;
  // Class "*" stands for files and needs application/octet-stream; every other class needs
  // inode/directory. The trailing ';' stops a type from matching only the start of a longer name.
  if (!(className == "*" ? files : folders)) return std::nullopt;
  auto& action = (*file)["Desktop Action " + id];
  return ShownVerb{action["Name"], action["Icon"], action["Exec"]};
}

std::string verbCommand(std::string_view exe, std::string_view command) {
  // The expected Exec value: the program's argument form, the command, "--", then the %f field
  // code that the file manager fills with the item.
  return explorer::execArgument(exe) + " " + std::string(command) + " -- %f";
}

std::string verbIcon(std::string_view) { return std::string(explorer::iconName); }

}  // namespace qb::test
