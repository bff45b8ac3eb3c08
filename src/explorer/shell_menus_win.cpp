/*
 * On Windows, applying and removing pass straight to ApplyMenus and RemoveMenus, which write and
 * delete Explorer's registry verbs.
 */
#include "explorer/shell_menus.h"
#include "explorer/verbs.h"

namespace qb::explorer {

Status applyShellMenus(const settings::Store& store, std::string_view exe, const cmd::Texts& t,
                       const std::optional<settings::Left>& left) {
  return ApplyMenus(store, exe, t, left);
}

Status removeShellMenus(const settings::Store& store) { return RemoveMenus(store); }

}  // namespace qb::explorer
