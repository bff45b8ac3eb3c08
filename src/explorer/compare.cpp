#include "explorer/compare.h"

#include <optional>

#include "cmd/shell.h"
#include "explorer/shell_menus.h"
#include "explorer/start_compare.h"
#include "platform/file_identity.h"
#include "platform/fs.h"
#include "platform/full_path.h"
#include "platform/path_syntax.h"
#include "platform/text.h"

namespace qb::explorer {
namespace {

// Folds letter case the way Unicode case folding does for all but a few letters: to upper case
// and back down, so that "ß"/"ẞ", "ſ"/"s" and "ς"/"σ" meet.
std::string foldCase(std::string_view text) {
  return platform::toLowerUnicode(platform::toUpperUnicode(text));
}

}  // namespace

Status selectLeft(const settings::Store& store, const cmd::Texts& t, const std::string& path,
                  const Effects& fx) {
  auto info = platform::statPath(path);
  if (!info) return std::unexpected(info.error());
  auto absolute = platform::fullPath(path);
  if (!absolute) return std::unexpected(absolute.error());
  const settings::Left left{.Path = std::move(*absolute), .IsDir = info->isDir};
  if (auto saved = store.SaveLeft(left); !saved) return saved;
  return applyShellMenus(store, fx.exePath(), t, left);
}

void clearLeft(const settings::Store& store, const cmd::Texts& t, const Effects& fx) {
  (void)store.SaveLeft(std::nullopt);
  (void)applyShellMenus(store, fx.exePath(), t, std::nullopt);
}

bool sameItem(std::string_view left, std::string_view right) {
  const std::string cleanLeft = platform::native_path::clean(left);
  const std::string cleanRight = platform::native_path::clean(right);
  // Where names keep their case apart, "Readme" and "README" are two files.
  if (platform::namesIgnoreCase ? foldCase(cleanLeft) == foldCase(cleanRight)
                                : cleanLeft == cleanRight) {
    return true;
  }
  auto leftId = platform::fileIdentity(left);
  auto rightId = platform::fileIdentity(right);
  return leftId && rightId && *leftId == *rightId;
}

void compare(const settings::Store& store, const cmd::Texts& t, std::string_view lang,
             const std::string& path, const Effects& fx) {
  const auto box = [&](std::string_view text, unsigned style) {
    fx.messageBox(t.title, text, style);
  };

  auto stored = store.LoadLeft();
  if (!stored || !*stored) return box(t.noLeft, cmd::styleInfo);
  const settings::Left left = **stored;
  auto leftInfo = platform::statPath(left.Path);
  if (!leftInfo) {
    clearLeft(store, t, fx);
    return box(cmd::formatText(t.leftGone, {left.Path}), cmd::styleWarning);
  }

  // A path that cannot be made absolute is left empty, and then not found.
  const std::string right = platform::fullPath(path).value_or("");
  auto rightInfo = platform::statPath(right);
  if (!rightInfo) return box(cmd::formatText(t.notFound, {right}), cmd::styleWarning);
  if (sameItem(left.Path, right)) return box(t.sameItem, cmd::styleInfo);
  if (leftInfo->isDir != rightInfo->isDir) return box(t.kindMismatch, cmd::styleInfo);

  // From here on the left side is used up, whatever follows.
  clearLeft(store, t, fx);
  auto url = startCompare(store, left.Path, right, lang, fx);
  Status opened = url ? fx.openURL(*url) : Status(std::unexpected(url.error()));
  if (!opened) box(cmd::formatText(t.compareFailed, {opened.error().message}), cmd::styleError);
}

}  // namespace qb::explorer
