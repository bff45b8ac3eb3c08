/*
 * Reads a verb back from the registry key that explorer::verbPath gives for the store and item
 * class, and builds the command and icon strings a verb is expected to hold.
 */
#include "explorer/verbs.h"
#include "support/menu_verbs.h"
#include "support/registry_values.h"

namespace qb::test {

std::optional<ShownVerb> shownVerb(const settings::Store& store, std::string_view className,
                                   std::string_view key) {
  const std::string path = explorer::verbPath(store, className, key);
  auto label = getValue(path, "MUIVerb");
  // MUIVerb alone decides whether the verb counts as shown; a missing icon or command reads as "".
  if (!label) return std::nullopt;
  auto icon = getValue(path, "Icon");
  auto command = getValue(path + "\\command", "");
  return ShownVerb{label->text, icon ? icon->text : "", command ? command->text : ""};
}

std::string verbCommand(std::string_view exe, std::string_view command) {
  // The exe and "%1" are quoted so paths with spaces stay single arguments.
  return "\"" + std::string(exe) + "\" " + std::string(command) + " \"%1\"";
}

std::string verbIcon(std::string_view exe) { return std::string(exe) + ",0"; }

}  // namespace qb::test
