#pragma once

// The verb table in the formats of the Linux file managers, as pure functions of the table, the
// program's path and the left side: Dolphin's service menus, Nemo's actions, Thunar's custom
// actions, the file-manager actions of Caja and PCManFM-Qt, the scripts of Nautilus and Caja, and
// the program's own desktop entry and icon. shell_menus_posix.cpp writes them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/texts.h"
#include "platform/error.h"
#include "settings/store.h"

namespace qb::explorer {

// The folder a menu file lies in is below $XDG_DATA_HOME or below $XDG_CONFIG_HOME.
enum class MenuBase { data, config };

// One whole file to be written.
struct MenuFile {
  MenuBase base = MenuBase::data;
  std::string folder;  // below the base, "/"-separated
  std::string name;
  std::string content;
  bool executable = false;
};

// The icon's name in the icon theme, and the prefix of every file of a fixed name.
inline constexpr std::string_view iconName = "quillbright-helper";
inline constexpr std::string_view menuFilePrefix = "quillbright-";

// The folders of scripts, whose file names are the labels; the program's scripts there are told
// apart by their second line, scriptMarker.
inline constexpr std::string_view scriptFolders[] = {"nautilus/scripts", "caja/scripts"};
inline constexpr std::string_view scriptMarker =
    "# Quillbright Helper menu item: written, renamed and removed by the program.";

// Thunar's custom actions: one file for all of them, holding the user's own as well. The
// program's actions are those whose unique-id begins with ucaIdPrefix.
inline constexpr std::string_view ucaFolder = "Thunar";
inline constexpr std::string_view ucaName = "uca.xml";
inline constexpr std::string_view ucaIdPrefix = "quillbright-helper-";
inline constexpr std::string_view ucaSystemDefault = "/etc/xdg/Thunar/uca.xml";
// A uca.xml larger than this is not merged into.
inline constexpr std::size_t largestUca = 4 << 20;

// Every file of a fixed name the program may write below the data folder: three per verb for
// Dolphin, Nemo and the file-manager actions, the desktop entry and the icon. `content` is empty.
std::vector<MenuFile> fixedMenuFiles();

// The files for the program at `exe` and the left side: every file of fixedMenuFiles that the
// table has (the compare verb's only with a left side), and one script per verb in each script
// folder, named by its label in the language of `t`. The other formats hold the English and the
// Chinese labels. Fails when `exe` holds bytes that are not UTF-8 or a control character, which
// the formats cannot carry.
Result<std::vector<MenuFile>> linuxMenuFiles(std::string_view exe, const cmd::Texts& t,
                                             const std::optional<settings::Left>& left);

// Thunar's `existing` uca.xml with the program's actions for `exe` (fixedVerbTable: Thunar reads
// the file once) in place of any it held; every other byte stays. With `exe` empty, only removes
// them. Fails when the text has no <actions> element.
Result<std::string> mergeUca(std::string_view existing, std::string_view exe);

// A uca.xml holding no action, for a user who has neither one nor the system's default.
inline constexpr std::string_view emptyUca =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n</actions>\n";

// Whether `content` is a script the program wrote.
bool isOurScript(std::string_view content);

// One argument of a desktop entry's Exec key, before the key's own escaping: in double quotes,
// with `"`, "`", `$` and `\` escaped by a backslash, and every `%` doubled.
std::string execArgument(std::string_view arg);

// A value of a desktop-entry style key file: `\` doubled, newline, tab and carriage return as
// \n, \t, \r, and a leading space as \s.
std::string keyFileValue(std::string_view value);

// `arg` in single quotes for the POSIX shell and for GLib's g_shell_parse_argv; a `'` becomes '\''.
std::string shellQuote(std::string_view arg);

// `text` with &, <, >, " and ' as XML references.
std::string xmlText(std::string_view text);

// A label fit for the formats: bytes that are not UTF-8 and control characters as U+FFFD.
std::string plainLabel(std::string_view text);

}  // namespace qb::explorer
