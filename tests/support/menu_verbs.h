#pragma once

// The context-menu verbs as the platform's file manager finds them, for tests that run on both
// platforms: on Windows the registry verbs, on Linux Dolphin's service menus, which show on the
// same items.

#include <optional>
#include <string>
#include <string_view>

#include "settings/store.h"

namespace qb::test {

struct ShownVerb {
  std::string label;
  std::string icon;
  std::string command;
};

// The verb with the registry key `key` ("Quillbright1Select" ...) on items of the registry class
// `className` ("*", "Directory", "Drive", ...); nullopt when it is not shown there.
std::optional<ShownVerb> shownVerb(const settings::Store& store, std::string_view className,
                                   std::string_view key);

// The command a verb holds to run the program at `exe` with `command` ("select", "compare") on the
// clicked item.
std::string verbCommand(std::string_view exe, std::string_view command);

// The icon a verb names for the program at `exe`.
std::string verbIcon(std::string_view exe);

}  // namespace qb::test
