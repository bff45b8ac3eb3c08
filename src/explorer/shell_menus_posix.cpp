/*
 * Installs and removes the Linux menu files. The data and config folders come from the XDG
 * variables or from HOME, and go to writeLinuxMenus and removeLinuxMenus. The paths that writing
 * made are kept as newline-separated text in the settings' State key under "MenuCreated". Applying
 * appends to that list. Removing hands the list over and then deletes the value.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "explorer/linux_menu_files.h"
#include "explorer/shell_menus.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace qb::explorer {
namespace {

constexpr std::string_view createdValue = "MenuCreated";

// $name when it is an absolute path, else $HOME followed by `fallback`.
Result<std::string> baseFolder(std::string_view name, std::string_view fallback) {
  // A relative or empty value is ignored. For example, with XDG_DATA_HOME unset and HOME=/home/u,
  // the data folder is /home/u/.local/share.
  if (auto value = platform::getEnv(name); value && value->starts_with('/')) return *value;
  auto home = platform::getEnv("HOME");
  if (!home || !home->starts_with('/')) {
    return fail("neither " + std::string(name) + " nor HOME names a folder");
  }
  return *home + std::string(fallback);
}

// Both folders must resolve; the first that fails gives the error.
Result<MenuPlaces> menuPlaces() {
  auto data = baseFolder("XDG_DATA_HOME", "/.local/share");
  if (!data) return std::unexpected(data.error());
  auto config = baseFolder("XDG_CONFIG_HOME", "/.config");
  if (!config) return std::unexpected(config.error());
  return MenuPlaces{.data = std::move(*data), .config = std::move(*config)};
}

// The recorded paths, one a line; none when nothing is recorded.
std::vector<std::string> recorded(const settings::Store& store) {
  std::vector<std::string> paths;
  auto key = platform::RegKey::open(store.State, platform::RegAccess::queryValues);
  if (!key) return paths;
  auto value = key->read(createdValue);
  if (!value || value->type != platform::RegType::sz) return paths;
  std::string_view rest = value->text;
  while (!rest.empty()) {
    // find gives npos for the last line when it has no newline, and min clamps that to the size,
    // so the line is taken whole. Empty lines give end 0 and are skipped, so "a\n\nb" yields a and
    // b.
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    if (end > 0) paths.emplace_back(rest.substr(0, end));
    // end + 1 passes the size on a final line with no newline; the clamp empties rest instead.
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return paths;
}

// Overwrites the whole value with the list; an empty list writes an empty string.
Status record(const settings::Store& store, const std::vector<std::string>& paths) {
  std::string text;
  for (const std::string& path : paths) {
    // A path with a line break cannot be recorded; its folder then stays at uninstall.
    if (path.find('\n') == std::string::npos) text += path + "\n";
  }
  auto key = platform::RegKey::create(store.State);
  if (!key) return std::unexpected(key.error());
  return key->write(
      createdValue,
      platform::RegValue{.type = platform::RegType::sz, .text = std::move(text), .number = 0});
}

}  // namespace

Status applyShellMenus(const settings::Store& store, std::string_view exe, const cmd::Texts& t,
                       const std::optional<settings::Left>& left) {
  auto places = menuPlaces();
  if (!places) return std::unexpected(places.error());
  std::vector<std::string> created;
  // writeLinuxMenus fills `created` with what it made even when it stops with an error partway.
  Status written = writeLinuxMenus(*places, exe, t, left, created);
  // When nothing new was made, the settings are not touched and the write's own status is
  // returned.
  if (created.empty()) return written;
  // What was made is recorded even when a later step failed.
  std::vector<std::string> all = recorded(store);
  // New paths are appended to the earlier record, so folders made by earlier runs stay listed for
  // removal.
  all.insert(all.end(), created.begin(), created.end());
  Status saved = record(store, all);
  // A failed write is reported ahead of a failed save.
  return written ? saved : written;
}

Status removeShellMenus(const settings::Store& store) {
  auto places = menuPlaces();
  if (!places) return std::unexpected(places.error());
  // The record is deleted only after removal succeeds, so a failed removal keeps the list for a
  // later attempt.
  if (auto removed = removeLinuxMenus(*places, recorded(store)); !removed) return removed;
  auto key = platform::RegKey::open(store.State, platform::RegAccess::write);
  // With no State key there is no recorded value to delete.
  if (!key) return {};
  Status deleted = key->deleteValue(createdValue);
  // A value that is already absent counts as success.
  return !deleted && deleted.error().isNotFound() ? Status{} : deleted;
}

}  // namespace qb::explorer
