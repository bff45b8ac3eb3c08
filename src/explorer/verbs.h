#pragma once

// The program's entries in File Explorer's context menu: static shell verbs below the current
// user's classes, rewritten whenever the remembered left side changes. Nothing of the program
// runs inside Explorer; it runs the command line a verb holds.
//
// On Windows the keys are in the user's registry, where Explorer reads them; on Linux they go to
// the settings hive in the same layout, where nothing reads them but the program and its tests.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/texts.h"
#include "platform/error.h"
#include "settings/store.h"

namespace qb::explorer {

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

// The verbs for the executable `exe` and the left side, in the order they are written: select
// on files, folders and drives; compare on items of the left side's kind, only with a left side;
// home on files, folders and drives; home on both backgrounds, the only verbs that are not
// single. Touches nothing.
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

// The left item's name as the compare verb shows it: its display name (native_path::baseName),
// cut to its first 20 code points, "…" and its last 19 when it has more than 40, and then with
// each "&" doubled, as a single "&" would mark a menu's access key.
std::string menuName(std::string_view path);

// The compare verb's label for a left side at `path`: menuCompare with menuName(path).
std::string compareText(const cmd::Texts& t, std::string_view path);

}  // namespace qb::explorer
