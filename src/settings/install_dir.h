#pragma once

// The per-user install folder. It sits here, below the service and the commands that both use
// it, and not in platform/: the folder name is the program's own choice, not a system call.

#include <string>
#include <string_view>

namespace qb::settings {

// The per-user install folder: <local app data>/Programs/Quillbright with the platform's
// separator, where the base is LOCALAPPDATA when set and non-empty, else the platform's
// local application-data folder.
std::string installDir();

// installDir() for a given base folder and separator; an empty base gives the relative path
// "Programs<sep>Quillbright".
std::string installDirUnder(std::string_view base, char separator);

}  // namespace qb::settings
