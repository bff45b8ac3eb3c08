#include "service/entry.h"

#include "platform/paths.h"

namespace qb::service {
namespace {

constexpr std::int64_t nanosecondsPerMillisecond = 1'000'000;

// Division rounding toward minus infinity, so that times before 1970 are cut like later ones.
std::int64_t wholeMilliseconds(std::int64_t ns) {
  std::int64_t ms = ns / nanosecondsPerMillisecond;
  if (ns % nanosecondsPerMillisecond < 0) --ms;
  return ms;
}

}  // namespace

Entry entryOf(std::string_view name, const platform::FileInfo& info) {
  return Entry{std::string(name), info.isDir, info.size, wholeMilliseconds(info.mtimeNs)};
}

boost::json::object toJSON(const Entry& entry) {
  return boost::json::object{
      {"name", entry.Name}, {"dir", entry.Dir}, {"size", entry.Size}, {"mtime", entry.Mtime}};
}

boost::json::array toJSON(std::span<const Entry> entries) {
  boost::json::array array;
  array.reserve(entries.size());
  for (const Entry& entry : entries) array.push_back(toJSON(entry));
  return array;
}

std::string lastElement(std::string_view path) { return platform::native_path::lastElement(path); }

Result<std::vector<Entry>> listDir(std::string_view folder) {
  auto names = platform::listNames(folder);
  if (!names) return std::unexpected(names.error());
  std::vector<Entry> entries;
  entries.reserve(names->size());
  for (const std::string& name : *names) {
    // An entry removed since the folder was read, or one that cannot be looked up, is left
    // out like a special one.
    auto info = platform::lstatPath(platform::native_path::join(folder, name));
    if (!info || info->special) continue;
    entries.push_back(entryOf(name, *info));
  }
  return entries;
}

Result<Entry> writeFile(std::string_view path, std::string_view bytes) {
  // The folder that holds the file: the path without its last element, cleaned lexically.
  const std::string parent = platform::native_path::join(path, "..");
  if (auto made = platform::makeDirectories(parent); !made) {
    return std::unexpected(made.error());
  }
  if (auto written = platform::rewriteFile(path, bytes); !written) {
    return std::unexpected(written.error());
  }
  auto info = platform::statPath(path);
  if (!info) return std::unexpected(info.error());
  return entryOf(lastElement(path), *info);
}

}  // namespace qb::service
