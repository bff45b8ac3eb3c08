#pragma once

// Writing the Linux menus of linux_menus.h where the file managers read them, and removing them.
// Only the program's own files are touched: those of its fixed names, the scripts that carry its
// marker, and its actions inside Thunar's uca.xml. Each file is written under a hidden temporary
// name in its folder and renamed into place, as the file managers watch these folders.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/texts.h"
#include "platform/error.h"
#include "settings/store.h"

namespace qb::explorer {

// The user's data and configuration folders ($XDG_DATA_HOME, $XDG_CONFIG_HOME).
struct MenuPlaces {
  std::string data;
  std::string config;
};

// A script or a uca.xml larger than this is never read as one of the program's.
inline constexpr std::size_t largestScript = 4096;

// Writes the menus for the program at `exe` and the left side: every file of linuxMenuFiles, and
// the program's actions merged into uca.xml (made from the system's default, else from an empty
// one, when the user has none; left alone when it cannot be read or parsed). Then removes the
// program's files that the table no longer has. Adds to `created` each folder and file it made
// that was not there before, so that removeLinuxMenus can take them away again. A file that
// already holds what it should is not written again, and a script is not written over a file of
// the same name that is not the program's. Stops at the first failure.
Status writeLinuxMenus(const MenuPlaces& places, std::string_view exe, const cmd::Texts& t,
                       const std::optional<settings::Left>& left,
                       std::vector<std::string>& created);

// Removes every menu file of the program and its actions from uca.xml; then each of `created`
// that is now as the program found it: a uca.xml with nothing left but what it was made from,
// a folder left empty. A file that is not there is no failure. Stops at the first failure.
Status removeLinuxMenus(const MenuPlaces& places, const std::vector<std::string>& created);

}  // namespace qb::explorer
