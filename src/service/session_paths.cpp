#include "service/session_paths.h"

#include <algorithm>

#include "platform/fs.h"
#include "platform/path_syntax.h"
#include "platform/text.h"
#include "service/entry.h"

namespace qb::service {
namespace {

constexpr std::size_t maxNameBytes = 255;

constexpr std::string_view forbiddenCharacters{"\\/:*?\"<>|\0", 10};

// Whether `name` holds a character below U+0020. Such characters are single bytes in UTF-8 and
// never occur inside a longer sequence, so every byte can be looked at alone; bytes that are
// not valid UTF-8 are all 0x80 or above and count as U+FFFD.
bool hasControlCharacter(std::string_view name) {
  return std::any_of(name.begin(), name.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// Whether Windows would open `name` as a device: upper-cased, cut before its first period and
// without the spaces at the end of what is left, it is a reserved name.
bool isReservedName(std::string_view name) {
  std::string base = platform::toUpperUnicode(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  return std::find(reservedNames.begin(), reservedNames.end(), base) != reservedNames.end();
}

// Whether `path` lies below `side` (`side` itself excluded), compared without letter case.
bool isInside(std::string_view path, std::string_view side) {
  while (!side.empty() && side.back() == platform::pathSeparator) side.remove_suffix(1);
  const std::string prefix = platform::toLowerUnicode(side) + platform::pathSeparator;
  return platform::toLowerUnicode(path).starts_with(prefix);
}

}  // namespace

bool validName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.size() > maxNameBytes) return false;
  if (name.find_first_of(forbiddenCharacters) != std::string_view::npos) return false;
  if (hasControlCharacter(name)) return false;
  // Windows drops periods and spaces at the end when it opens a path, so such a name would
  // name another entry: "..." the folder that holds it.
  if (name.back() == '.' || name.back() == ' ') return false;
  return !isReservedName(name);
}

Result<std::string> root(const Session& session, std::string_view side) {
  if (side == "left") return session.Left;
  if (side == "right") return session.Right;
  return std::unexpected(errBadPath);
}

Result<Target> resolve(const Session& session, std::string_view side,
                       std::string_view relativePath, platform::Wait wait) {
  auto sidePath = root(session, side);
  if (!sidePath) return std::unexpected(sidePath.error());
  if (session.Kind != "folders") {
    // A files session reaches its two files and nothing else; each is opened in the folder
    // that holds it, by its name, following a link the user named.
    if (!relativePath.empty()) return std::unexpected(errBadPath);
    auto folder = platform::Folder::open(platform::native_path::join(*sidePath, ".."), wait);
    if (!folder) return std::unexpected(folder.error());
    return Target{*sidePath, *std::move(folder), {lastElement(*sidePath)}, std::nullopt,
                  platform::LastLink::follow};
  }
  std::vector<std::string> names;
  std::string path = *sidePath;
  if (!relativePath.empty()) {
    // Every "/" separates, so a leading, trailing or doubled one gives an empty name, which
    // validName refuses.
    std::size_t start = 0;
    for (;;) {
      const std::size_t slash = relativePath.find('/', start);
      const std::string_view name = relativePath.substr(
          start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
      if (!validName(name)) return std::unexpected(errBadPath);
      names.emplace_back(name);
      path = platform::native_path::join(path, name);
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    // A relative side, or a bare drive on Windows, does not hold what the joining made of it.
    if (!isInside(path, *sidePath)) return std::unexpected(errBadPath);
  }
  auto folder = platform::Folder::open(*sidePath, wait);
  if (!folder) return std::unexpected(folder.error());
  Target target{path, *std::move(folder), {}, std::nullopt, platform::LastLink::refuse};
  std::size_t i = 0;
  for (; i + 1 < names.size(); ++i) {
    auto next = target.folder.openFolder(names[i], wait);
    if (!next) {
      if (next.error().isSpecial()) return std::unexpected(errBadPath);
      // Names that do not exist yet may be created by the caller; other failures are answered.
      if (!next.error().isNotFound()) return std::unexpected(next.error());
      // A file in the way is a missing folder too: making one there fails later.
      target.missing = next.error();
      break;
    }
    target.folder = *std::move(next);
  }
  target.rest.assign(names.begin() + static_cast<std::ptrdiff_t>(i), names.end());
  if (!target.missing && !target.rest.empty()) {
    auto info = target.folder.entryInfo(target.rest.front(), wait);
    if (info) {
      if (info->special) return std::unexpected(errBadPath);
    } else if (!info.error().isNotFound()) {
      return std::unexpected(info.error());
    }
  }
  return target;
}

}  // namespace qb::service
