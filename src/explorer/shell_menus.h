#pragma once

// The context-menu verbs where the platform's file managers read them: on Windows the registry
// verbs of verbs.h, which Explorer reads; on Linux the file managers' own menu files
// (linux_menu_files.h), below $XDG_DATA_HOME and $XDG_CONFIG_HOME. The settings hive holds no
// verbs on Linux, as nothing there would read them.

#include <optional>
#include <string_view>

#include "cmd/texts.h"
#include "platform/error.h"
#include "settings/store.h"

namespace qb::explorer {

// Replaces the verbs with those for the executable `exe` and the left side. On Linux the folders
// and files made on the way are recorded in the settings (State, "MenuCreated"), so that
// removeShellMenus can take them away again.
Status applyShellMenus(const settings::Store& store, std::string_view exe, const cmd::Texts& t,
                       const std::optional<settings::Left>& left);

// Removes every verb, and on Linux what applyShellMenus recorded as made by it once it is as the
// program found it.
Status removeShellMenus(const settings::Store& store);

}  // namespace qb::explorer
