#pragma once

// The program's entries in the file manager's context menu. One table of verbs drives every
// platform: on Windows it becomes static shell verbs below the current user's classes (this
// file), on Linux each file manager's own format (linux_menus.h). Both are rewritten whenever the
// remembered left side changes. Nothing of the program runs inside the file manager; it runs the
// command line a verb holds.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/texts.h"
#include "platform/error.h"
#include "settings/store.h"

namespace qb::explorer {

// Where a verb shows, as bits: on files, on folders (and drives), on the empty area of a folder
// window or the desktop.
inline constexpr unsigned showsOnFiles = 1;
inline constexpr unsigned showsOnFolders = 2;
inline constexpr unsigned showsOnBackground = 4;

// One verb of the table, whatever the platform.
struct TableVerb {
  std::string_view id;       // "select", "compare", "home": names what is written for it
  std::string_view key;      // its Windows verb key
  std::string label;         // in the catalogue's language
  unsigned shows = 0;        // showsOn... bits
  std::string_view command;  // the program's command: "select", "compare", "home"
  bool takesPath = false;    // the clicked item's path follows the command
};

// The verbs for a left side, in the order they are written: select on files and folders; compare
// on items of the left side's kind, labelled with compareText, only with a left side; home on
// files, folders and the background.
std::vector<TableVerb> verbTable(const cmd::Texts& t, const std::optional<settings::Left>& left);

// The table for menus that a file manager reads once and keeps: the compare verb always, on files
// and folders, with the fixed label menuCompareLeft.
std::vector<TableVerb> fixedVerbTable(const cmd::Texts& t);

// One verb to be written under one class.
struct Verb {
  std::string className;  // the registry class: "*", "Directory", ...
  std::string key;        // the verb's key below the class's "shell" key
  std::string text;       // the label Explorer shows
  std::string command;    // the command line Explorer runs; it puts the item's path for %1
  bool single = false;    // offered only when exactly one item is selected
};

// The classes, in the order verbs are written and removed: any file; a folder and a drive
// root; the empty area of a folder window and of the desktop.
inline constexpr auto fileClasses = std::to_array<std::string_view>({"*"});
inline constexpr auto folderClasses = std::to_array<std::string_view>({"Directory", "Drive"});
inline constexpr auto backgroundClasses =
    std::to_array<std::string_view>({"Directory\\Background", "DesktopBackground"});

inline constexpr std::string_view selectKey = "Quillbright1Select";
inline constexpr std::string_view compareKey = "Quillbright2Compare";
inline constexpr std::string_view homeKey = "Quillbright3Home";

// The registry verbs of verbTable for the executable `exe`, in the order they are written: each
// table verb under fileClasses and folderClasses where it shows there, in table order, then under
// backgroundClasses; those on backgrounds are the only verbs that are not single. The command is
// the quoted `exe`, the table verb's command and, when it takes a path, "%1" in quotes. Touches
// nothing.
std::vector<Verb> menuVerbs(std::string_view exe, const cmd::Texts& t,
                            const std::optional<settings::Left>& left);

// Removes every verb, then writes those of menuVerbs in order. A failed removal writes nothing;
// a failed write leaves the verbs before it.
Status ApplyMenus(const settings::Store& store, std::string_view exe, const cmd::Texts& t,
                  const std::optional<settings::Left>& left);

// Removes the keys of the three verbs under all five classes (15 keys, missing ones included),
// each with everything below it; stops at the first failure. A missing key is no failure.
Status RemoveMenus(const settings::Store& store);

// Writes one verb: its key with "MUIVerb" (the label), "Icon" (`exe` followed by ",0") and, for
// a single verb, "MultiSelectModel" = "Single", and its "command" subkey whose default value is
// the command line. All REG_SZ. Stops at the first failure; what was written stays.
Status writeVerb(const settings::Store& store, std::string_view exe, const Verb& v);

// The path of a verb's key below HKEY_CURRENT_USER: <Classes>\<class>\shell\<key>.
std::string verbPath(const settings::Store& store, std::string_view className,
                     std::string_view key);

// The left item's name as menus without access keys show it: its display name
// (native_path::baseName), cut to its first 20 code points, "…" and its last 19 when it has more
// than 40.
std::string menuDisplayName(std::string_view path);

// The left item's name as the compare verb shows it: its display name (native_path::baseName),
// cut to its first 20 code points, "…" and its last 19 when it has more than 40, and then with
// each "&" doubled, as a single "&" would mark a menu's access key.
std::string menuName(std::string_view path);

// The compare verb's label for a left side at `path`: menuCompare with menuName(path).
std::string compareText(const cmd::Texts& t, std::string_view path);

}  // namespace qb::explorer
