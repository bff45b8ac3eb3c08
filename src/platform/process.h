#pragma once

// The running process: its arguments, its executable, its environment, and starting others.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace qb::platform {

// The command line as UTF-8, the program name first, from the arguments main() was given (on
// Windows, wmain's UTF-16 ones). Remembered for programName().
std::vector<std::string> commandLine(int argc, char** argv);
#ifdef _WIN32
std::vector<std::string> commandLine(int argc, wchar_t** argv);
#endif

// The program name as it was typed (the first element of commandLine), or empty.
std::string programName();

// The full path of the running executable (/proc/self/exe on Linux, GetModuleFileNameW on
// Windows), as the system reports it.
Result<std::string> executablePath();

// The path with every symbolic link resolved.
Result<std::string> resolveLinks(std::string_view path);

// The value of an environment variable; nullopt when it is not set.
std::optional<std::string> getEnv(std::string_view name);

// The per-user folder for local application data: %LOCALAPPDATA% on Windows; XDG_DATA_HOME,
// else ~/.local/share on Linux. Empty when unknown.
std::string localAppDataDir();

// Starts a program and does not wait for it. On Linux it runs in a new session with its
// standard streams on /dev/null; on Windows without a console window.
Status startDetached(std::string_view exe, const std::vector<std::string>& args);

}  // namespace qb::platform
