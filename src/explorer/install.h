#pragma once

// Installing the program for the current user, updating it in place and removing it again: the
// executable in a per-user folder, its settings, its context-menu verbs, and the uninstall entry
// through which the system lists it among the installed apps and removes it from there.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/texts.h"
#include "explorer/effects.h"
#include "platform/error.h"
#include "platform/registry.h"
#include "settings/store.h"

namespace qb::explorer {

// The product website's root page, named in the uninstall entry: the website origin the
// program uses when no Site value overrides it (settings::defaultSite, set at build time),
// followed by "/".
inline constexpr std::string_view websiteRoot = QB_DEFAULT_SITE "/";

// The copy of the running executable is tried this many times, with this pause after each
// failed attempt but the last: about five seconds for a program that still has the old file
// open to let go of it.
inline constexpr int copyAttempts = 21;
inline constexpr std::chrono::milliseconds copyPause{250};

// The running executable is read whole before it is copied; a larger one is refused.
inline constexpr std::int64_t largestExecutable = 256 << 20;

// The installed executable in the install folder `dir`: "QuillbrightHelper.exe" on Windows,
// "QuillbrightHelper" on Linux.
std::string installedExe(std::string_view dir);

// The values of the uninstall entry for the installed executable `exe` (its full path) of
// `size` bytes in the folder `dir`, in the order they are written: DisplayName (t.title),
// DisplayVersion, Publisher, URLInfoAbout (websiteRoot), DisplayIcon (`exe` and ",0", unquoted),
// InstallLocation, UninstallString ("<exe>" uninstall) and QuietUninstallString ("<exe>"
// uninstall --quiet) as REG_SZ; then NoModify and NoRepair (1) and EstimatedSize (`size` / 1024,
// remainder dropped) as REG_DWORD.
std::vector<platform::RegWrite> uninstallValues(std::string_view exe, const cmd::Texts& t,
                                                std::string_view dir, std::int64_t size);

// Creates the store's Uninstall key if needed and writes uninstallValues into it. Stops at the
// first failed write; the values written before stay.
Status writeUninstallEntry(const settings::Store& store, std::string_view exe, const cmd::Texts& t,
                           std::string_view dir, std::int64_t size);

// The installed version: the uninstall entry's DisplayVersion; "" when the entry or the value is
// missing, unreadable or not a string.
std::string installedVersion(const settings::Store& store);

// Installs into `dir`, or renews an installation there: stops a running service of this
// program, creates the folder, copies the running executable to installedExe(dir) with
// platform::writeAtomic (unless it is that file itself: the same cleaned path, ignoring letter
// case where the system does; up to copyAttempts attempts, copyPause apart, and the last error
// when all fail), completes the service's settings (Store::ServerConfig), writes the verbs for
// the installed executable with the stored left side (a left side that cannot be read counts as
// none), and writes the uninstall entry with the installed file's size (0 when it cannot be
// read). Stops at the first failure with its error; the steps before stay done. Unless `quiet`,
// shows `installed` at the end.
Status install(const settings::Store& store, const std::string& dir, const cmd::Texts& t,
               bool quiet, const Effects& fx);

// Uninstalls from `dir`. Unless `quiet`, asks askUninstall first and does nothing unless the
// answer is Yes. Stops a running service, then removes the verbs, the settings (the State key)
// and the uninstall entry, stopping at the first failure. Then the folder with everything in it,
// the service's cache included: when the running executable lies inside it (its cleaned path
// begins with the cleaned folder and a separator, ignoring letter case where the system does),
// by fx.removeFolderLater, which waits for this program to end; otherwise at once, where a
// missing folder is no error. Unless `quiet`, shows `uninstalled`: after the removal at once, or
// before the later removal starts, so that the program ends right after starting it (on Windows
// a running program's executable cannot be removed, nor its folder). A later removal that cannot
// be started is then reported after that message.
Status uninstall(const settings::Store& store, const std::string& dir, const cmd::Texts& t,
                 bool quiet, const Effects& fx);

// The run without a command, for the install folder `dir`. From the installed executable itself
// (as install() tells it) it asks askUninstallInstalled with the version and on Yes uninstalls
// quietly; from any other copy it asks askUpdate with the installed version and this one when an
// installed version is recorded (whatever it is, this one included), else askInstall with this
// version, and on Yes installs quietly. Shows `installed` or `uninstalled` as install and
// uninstall without `quiet` would; an answer other than Yes changes nothing.
Status interactive(const settings::Store& store, const cmd::Texts& t, const std::string& dir,
                   const Effects& fx);

}  // namespace qb::explorer
