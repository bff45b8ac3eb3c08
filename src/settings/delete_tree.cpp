/*
 * Deletes a registry key and everything below it, depth first, treating a key that is already gone
 * as success.
 */
#include <vector>

#include "platform/registry.h"
#include "settings/store.h"

namespace qb::settings {

Status deleteTree(const std::string& path) {
  std::vector<std::string> subkeys;
  {
    // Opened to list its subkeys, and closed again before they are deleted.
    auto key = platform::RegKey::open(path, platform::RegAccess::read);
    if (!key) {
      if (key.error().isNotFound()) return {};
      return std::unexpected(key.error());
    }
    auto names = key->subkeyNames();
    if (!names) return std::unexpected(names.error());
    subkeys = std::move(*names);
  }
  // Children go first; the first failing subtree stops the walk and its error is returned, leaving
  // the rest in place.
  for (const std::string& name : subkeys) {
    if (auto deleted = deleteTree(path + "\\" + name); !deleted) return deleted;
  }
  auto deleted = platform::deleteKey(path);
  if (!deleted && deleted.error().isNotFound()) return {};
  return deleted;
}

}  // namespace qb::settings
