/*
 * Turns platform file info into Entry values and their JSON, lists a folder as Entries, and
 * creates folders and writes files through a Target. makeFolders walks the names in `target.rest`,
 * each opened folder becoming `target.folder`, and writeFile uses it for every name but the last
 * before writing into the final folder.
 */
#include "service/entry.h"

#include "base/utf8.h"
#include "platform/path_syntax.h"
#include "service/raw_name.h"
#include "service/session_paths.h"

namespace qb::service {
namespace {

constexpr std::int64_t nanosecondsPerMillisecond = 1'000'000;

// Division rounding toward minus infinity, so that times before 1970 are cut like later ones.
std::int64_t wholeMilliseconds(std::int64_t ns) {
  std::int64_t ms = ns / nanosecondsPerMillisecond;
  // Division truncates toward zero, so a negative remainder means one more millisecond down: ns =
  // -1 gives 0 with remainder -1, so -1; ns = -1'000'000 gives -1 with remainder 0 and stays -1.
  if (ns % nanosecondsPerMillisecond < 0) --ms;
  return ms;
}

}  // namespace

Entry entryOf(std::string_view name, const platform::FileInfo& info) {
  return Entry{std::string(name), info.isDir, info.size, wholeMilliseconds(info.mtimeNs)};
}

boost::json::object toJSON(const Entry& entry) {
  boost::json::object object{{"name", shownName(entry.Name)},
                              {"dir", entry.Dir},
                              {"size", entry.Size},
                              {"mtime", entry.Mtime}};
  // Only a name that is not valid UTF-8 gets "rawName", so valid names carry four keys.
  if (!base::validUtf8(entry.Name)) object["rawName"] = percentEncoded(entry.Name);
  return object;
}

boost::json::array toJSON(std::span<const Entry> entries) {
  boost::json::array array;
  array.reserve(entries.size());
  for (const Entry& entry : entries) array.push_back(toJSON(entry));
  return array;
}

std::string lastElement(std::string_view path) { return platform::native_path::lastElement(path); }

Result<std::vector<Entry>> listDir(const platform::Folder& folder) {
  auto listed = folder.list();
  if (!listed) return std::unexpected(listed.error());
  std::vector<Entry> entries;
  entries.reserve(listed->size());
  for (const platform::FolderEntry& entry : *listed) {
    if (entry.info.special) continue;
    entries.push_back(entryOf(entry.name, entry.info));
  }
  return entries;
}

Status makeFolders(Target& target, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (auto made = target.folder.makeFolder(target.rest[i]); !made) {
      return std::unexpected(made.error());
    }
    auto next = target.folder.openFolder(target.rest[i]);
    if (!next) return std::unexpected(next.error());
    target.folder = *std::move(next);
  }
  // The names are removed from `rest` only once every folder is made and opened; an early return
  // keeps them all.
  target.rest.erase(target.rest.begin(), target.rest.begin() + static_cast<std::ptrdiff_t>(count));
  target.missing.reset();
  return {};
}

Result<Entry> writeFile(Target& target, std::string_view bytes) {
  if (target.rest.empty()) return fail("is a folder");
  // The name is copied because erasing in makeFolders shifts the elements of `rest`, leaving a
  // reference to its last element stale.
  const std::string name = target.rest.back();
  if (auto made = makeFolders(target, target.rest.size() - 1); !made) {
    return std::unexpected(made.error());
  }
  auto info = target.folder.writeFile(name, bytes, target.last);
  if (!info) return std::unexpected(info.error());
  return entryOf(name, *info);
}

}  // namespace qb::service
