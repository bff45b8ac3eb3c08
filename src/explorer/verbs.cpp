/*
 * Builds Explorer's context-menu verbs. verbTable lists select, compare when a left side is set,
 * and home. menuVerbs expands each entry into one verb per file, folder or background class with
 * its quoted command line. ApplyMenus first deletes every known verb key of every class, then
 * writes each verb under Classes\<class>\shell\<key>, with a command subkey. The compare label
 * names the left side by its base name, shortened to 40 code points, with "&" doubled.
 */
#include "explorer/verbs.h"

#include <span>

#include "platform/path_syntax.h"
#include "platform/registry.h"

namespace qb::explorer {
namespace {

using platform::RegType;
using platform::RegValue;

// Longer names show 20 code points, the ellipsis and the last 19, which is 40 in all.
constexpr std::size_t longestName = 40;  // code points shown whole
constexpr std::size_t headLength = 20;   // code points kept before the ellipsis
constexpr std::size_t tailLength = 19;   // and after it
constexpr std::string_view ellipsis = "…";

// The verb keys in the order they are removed.
constexpr auto verbKeys = std::to_array<std::string_view>({selectKey, compareKey, homeKey});

RegValue sz(std::string text) { return RegValue{.type = RegType::sz, .text = std::move(text)}; }

// Where each code point of UTF-8 `text` begins. A byte that cannot begin a sequence, and the lead
// byte of a sequence cut short, count as code points of their own.
std::vector<std::size_t> codePointStarts(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size();) {
    starts.push_back(i);
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    // C0 and C1 are left out because they begin only overlong two-byte forms. Lead bytes above F4
    // would exceed U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
    }
    std::size_t continuation = 1;
    while (continuation < length && i + continuation < text.size() &&
           (static_cast<unsigned char>(text[i + continuation]) & 0xC0) == 0x80) {
      ++continuation;
    }
    // A sequence cut short advances by one byte, so the bytes after its lead are looked at again.
    // For example, "\xC3A" gives starts 0 and 1, while "é" (C3 A9) gives the single start 0.
    i += continuation == length ? length : 1;
  }
  return starts;
}

void addVerbs(std::vector<Verb>& verbs, std::span<const std::string_view> classes,
              std::string_view key, std::string_view text, const std::string& command,
              bool single) {
  for (std::string_view className : classes) {
    // Each class gets its own copy of the verb, with the same key, label and command.
    verbs.push_back(Verb{.className = std::string(className),
                         .key = std::string(key),
                         .text = std::string(text),
                         .command = command,
                         .single = single});
  }
}

}  // namespace

std::vector<TableVerb> verbTable(const cmd::Texts& t, const std::optional<settings::Left>& left) {
  std::vector<TableVerb> verbs;
  verbs.push_back({.id = "select",
                   .key = selectKey,
                   .label = std::string(t.menuSelect),
                   .shows = showsOnFiles | showsOnFolders,
                   .command = "select",
                   .takesPath = true});
  // Compare shows on folders when the left side is a folder, else on files.
  if (left) {
    verbs.push_back({.id = "compare",
                     .key = compareKey,
                     .label = compareText(t, left->Path),
                     .shows = left->IsDir ? showsOnFolders : showsOnFiles,
                     .command = "compare",
                     .takesPath = true});
  }
  // Home also shows on a folder's background and gets no path argument.
  verbs.push_back({.id = "home",
                   .key = homeKey,
                   .label = std::string(t.menuHome),
                   .shows = showsOnFiles | showsOnFolders | showsOnBackground,
                   .command = "home",
                   .takesPath = false});
  return verbs;
}

std::vector<TableVerb> fixedVerbTable(const cmd::Texts& t) {
  // A left side with an empty path makes verbTable include compare, at index 1 after select. Its
  // label and places are then replaced with the fixed ones.
  std::vector<TableVerb> verbs = verbTable(t, settings::Left{.Path = "", .IsDir = false});
  verbs[1].label = std::string(t.menuCompareLeft);
  verbs[1].shows = showsOnFiles | showsOnFolders;
  return verbs;
}

std::vector<Verb> menuVerbs(std::string_view exe, const cmd::Texts& t,
                            const std::optional<settings::Left>& left) {
  // For exe C:\Q\qb.exe and compare, the command is "C:\Q\qb.exe" compare "%1", and Explorer puts
  // the chosen item in place of %1.
  const std::string quoted = "\"" + std::string(exe) + "\"";
  const std::vector<TableVerb> table = verbTable(t, left);
  const auto command = [&](const TableVerb& v) {
    return quoted + " " + std::string(v.command) + (v.takesPath ? " \"%1\"" : "");
  };
  std::vector<Verb> verbs;
  for (const TableVerb& v : table) {
    // File and folder verbs are single-select. Background verbs are not, as there is no selected
    // item.
    if (v.shows & showsOnFiles) addVerbs(verbs, fileClasses, v.key, v.label, command(v), true);
    if (v.shows & showsOnFolders) addVerbs(verbs, folderClasses, v.key, v.label, command(v), true);
  }
  // A second pass places every background verb after all file and folder verbs.
  for (const TableVerb& v : table) {
    if (v.shows & showsOnBackground) {
      addVerbs(verbs, backgroundClasses, v.key, v.label, command(v), false);
    }
  }
  return verbs;
}

Status ApplyMenus(const settings::Store& store, std::string_view exe, const cmd::Texts& t,
                  const std::optional<settings::Left>& left) {
  // Removing first drops verbs no longer in the table, such as compare after the left side is
  // cleared. A failed removal stops before anything is written.
  if (auto removed = RemoveMenus(store); !removed) return removed;
  for (const Verb& v : menuVerbs(exe, t, left)) {
    // The first failed write stops the loop; verbs written before it stay in place.
    if (auto written = writeVerb(store, exe, v); !written) return written;
  }
  return {};
}

Status RemoveMenus(const settings::Store& store) {
  for (std::span<const std::string_view> classes :
       {std::span<const std::string_view>(fileClasses),
        std::span<const std::string_view>(folderClasses),
        std::span<const std::string_view>(backgroundClasses)}) {
    for (std::string_view className : classes) {
      for (std::string_view key : verbKeys) {
        // Every class and key is deleted, whether or not it was ever written.
        if (auto removed = settings::deleteTree(verbPath(store, className, key)); !removed) {
          return removed;
        }
      }
    }
  }
  return {};
}

Status writeVerb(const settings::Store& store, std::string_view exe, const Verb& v) {
  auto key = platform::RegKey::create(verbPath(store, v.className, v.key));
  if (!key) return std::unexpected(key.error());
  if (auto written = key->write("MUIVerb", sz(v.text)); !written) return written;
  // ",0" picks the first icon resource in the executable.
  if (auto written = key->write("Icon", sz(std::string(exe) + ",0")); !written) return written;
  if (v.single) {
    // With "Single", Explorer offers the verb only when one item is selected.
    if (auto written = key->write("MultiSelectModel", sz("Single")); !written) return written;
  }
  auto command = platform::RegKey::create(verbPath(store, v.className, v.key) + "\\command");
  if (!command) return std::unexpected(command.error());
  // The unnamed value is the key's default value.
  return command->write("", sz(v.command));
}

std::string verbPath(const settings::Store& store, std::string_view className,
                     std::string_view key) {
  return store.Classes + "\\" + std::string(className) + "\\shell\\" + std::string(key);
}

std::string menuDisplayName(std::string_view path) {
  std::string name = platform::native_path::baseName(path);
  const std::vector<std::size_t> starts = codePointStarts(name);
  // For a 45-code-point name, starts[20] begins the 21st code point and starts[26] begins the last
  // 19. That keeps 20 plus the ellipsis plus 19.
  if (starts.size() > longestName) {
    const std::string_view whole = name;
    name = std::string(whole.substr(0, starts[headLength])) + std::string(ellipsis) +
           std::string(whole.substr(starts[starts.size() - tailLength]));
  }
  return name;
}

std::string menuName(std::string_view path) {
  const std::string name = menuDisplayName(path);
  std::string doubled;
  for (char c : name) {
    doubled += c;
    // A single "&" in menu text marks an access key; doubling it shows the character itself, so
    // "A&B" becomes "A&&B".
    if (c == '&') doubled += '&';
  }
  return doubled;
}

std::string compareText(const cmd::Texts& t, std::string_view path) {
  // The shortened, escaped name fills the one argument of the menuCompare text.
  return cmd::formatText(t.menuCompare, {menuName(path)});
}

}  // namespace qb::explorer
