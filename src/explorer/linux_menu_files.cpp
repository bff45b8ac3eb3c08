#include "explorer/linux_menu_files.h"

#include <algorithm>
#include <array>
#include <set>

#include "explorer/linux_menus.h"
#include "platform/file_mode.h"
#include "platform/file_ops.h"
#include "platform/fs.h"
#include "platform/path_syntax.h"

namespace qb::explorer {
namespace {

std::string join(std::string_view a, std::string_view b) {
  return platform::posix_path::join(a, b);
}

std::string baseOf(const MenuPlaces& places, MenuBase base) {
  return base == MenuBase::data ? places.data : places.config;
}

bool notFound(const Status& status) { return !status && status.error().isNotFound(); }

// The whole regular file at `path`, when it holds at most `limit` bytes; nullopt when it is not
// there. A folder, a link to something other than a file, or a larger file fails.
Result<std::optional<std::string>> readSmallFile(const std::string& path, std::size_t limit) {
  auto file = platform::FileReader::open(path);
  if (!file) {
    if (file.error().isNotFound()) return std::nullopt;
    return std::unexpected(file.error());
  }
  auto info = file->info();
  if (!info) return std::unexpected(info.error());
  if (info->isDir || info->special) return fail("read " + path + ": not an ordinary file");
  std::string bytes;
  std::array<char, 1 << 14> buffer;
  for (;;) {
    auto got = file->read(buffer);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return bytes;
    if (bytes.size() + *got > limit) return fail("read " + path + ": the file is too large");
    bytes.append(buffer.data(), *got);
  }
}

// Makes the folder `dir` below `base` with every missing folder between, adding each that was
// missing to `created`.
Status makeFolder(const std::string& base, std::string_view folder,
                  std::vector<std::string>& created) {
  std::string path = base;
  for (std::string_view rest = folder; !rest.empty();) {
    const std::size_t slash = rest.find('/');
    path = join(path, rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (!platform::lstatPath(path)) {
      if (auto made = platform::makeDirectories(path); !made) return made;
      created.push_back(path);
    }
  }
  return {};
}

// Writes `content` to `folder`/`name` through a hidden file in the same folder, renamed into
// place; the mode is set before the rename, so the file never shows without it.
Status writeFileInto(const std::string& folder, std::string_view name, std::string_view content,
                     bool executable) {
  const std::string temporary = join(folder, ".quillbright-" + std::string(name) + ".tmp");
  if (auto written = platform::rewriteFile(temporary, content); !written) return written;
  if (executable) {
    if (auto marked = platform::markExecutable(temporary); !marked) return marked;
  }
  return platform::replaceFile(temporary, join(folder, name));
}

Status removeIfThere(const std::string& path) {
  Status removed = platform::removeFile(path);
  return notFound(removed) ? Status{} : removed;
}

// Removes the program's scripts in each script folder whose names `keep` does not hold.
Status removeScripts(const MenuPlaces& places, const std::set<std::string>& keep) {
  for (std::string_view folder : scriptFolders) {
    const std::string dir = join(places.data, folder);
    auto names = platform::listNames(dir);
    if (!names) {
      if (names.error().isNotFound()) continue;
      return std::unexpected(names.error());
    }
    for (const std::string& name : *names) {
      const std::string path = join(dir, name);
      if (keep.contains(path)) continue;
      auto info = platform::lstatPath(path);
      if (!info || info->isDir || info->special || info->size > std::int64_t(largestScript)) {
        continue;
      }
      auto content = readSmallFile(path, largestScript);
      if (!content || !*content || !isOurScript(**content)) continue;
      if (auto removed = removeIfThere(path); !removed) return removed;
    }
  }
  return {};
}

// The text the program starts uca.xml from when the user has none: the system's default, else
// one without actions.
std::string ucaStart() {
  auto system = readSmallFile(std::string(ucaSystemDefault), largestUca);
  if (system && *system) return **system;
  return std::string(emptyUca);
}

// Merges the program's actions for `exe` (none when empty) into uca.xml. A file of the user's
// that cannot be read or parsed is left as it is.
Status mergeIntoUca(const MenuPlaces& places, std::string_view exe,
                    std::vector<std::string>* created) {
  const std::string folder = join(places.config, ucaFolder);
  const std::string path = join(folder, ucaName);
  auto existing = readSmallFile(path, largestUca);
  if (!existing) return {};
  if (!*existing && exe.empty()) return {};
  const std::string before = *existing ? **existing : ucaStart();
  auto merged = mergeUca(before, exe);
  if (!merged) return {};
  if (*existing && *merged == before) return {};
  if (created) {
    if (auto made = makeFolder(places.config, ucaFolder, *created); !made) return made;
    if (!*existing) created->push_back(path);
  }
  return writeFileInto(folder, ucaName, *merged, false);
}

}  // namespace

Status writeLinuxMenus(const MenuPlaces& places, std::string_view exe, const cmd::Texts& t,
                       const std::optional<settings::Left>& left,
                       std::vector<std::string>& created) {
  auto files = linuxMenuFiles(exe, t, left);
  if (!files) return std::unexpected(files.error());
  std::set<std::string> written;
  for (const MenuFile& file : *files) {
    const std::string base = baseOf(places, file.base);
    if (auto made = makeFolder(base, file.folder, created); !made) return made;
    const std::string folder = join(base, file.folder);
    const std::string path = join(folder, file.name);
    auto there = readSmallFile(path, std::max(file.content.size(), largestScript));
    // A script of the user's that happens to bear a label's name stays, and so does ours then.
    if (isOurScript(file.content) && (!there || (*there && !isOurScript(**there)))) continue;
    // A file that is already as it should be is left alone: the file managers watching the
    // folder need not read it again.
    const bool same = there && *there && **there == file.content;
    if (!same) {
      if (auto done = writeFileInto(folder, file.name, file.content, file.executable); !done) {
        return done;
      }
    }
    written.insert(path);
  }
  for (const MenuFile& file : fixedMenuFiles()) {
    const std::string path = join(join(baseOf(places, file.base), file.folder), file.name);
    if (written.contains(path)) continue;
    if (auto removed = removeIfThere(path); !removed) return removed;
  }
  if (auto removed = removeScripts(places, written); !removed) return removed;
  return mergeIntoUca(places, exe, &created);
}

Status removeLinuxMenus(const MenuPlaces& places, const std::vector<std::string>& created) {
  for (const MenuFile& file : fixedMenuFiles()) {
    const std::string path = join(join(baseOf(places, file.base), file.folder), file.name);
    if (auto removed = removeIfThere(path); !removed) return removed;
  }
  if (auto removed = removeScripts(places, {}); !removed) return removed;
  if (auto merged = mergeIntoUca(places, "", nullptr); !merged) return merged;

  // What the program made, deepest first: a uca.xml back to its start goes, a folder only empty.
  std::vector<std::string> made = created;
  std::ranges::sort(made,
                    [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  const std::string uca = join(join(places.config, ucaFolder), ucaName);
  for (const std::string& path : made) {
    if (path == uca) {
      auto content = readSmallFile(path, largestUca);
      if (content && *content && **content == ucaStart()) {
        if (auto removed = removeIfThere(path); !removed) return removed;
      }
      continue;
    }
    auto info = platform::lstatPath(path);
    if (!info || !info->isDir || info->special) continue;
    auto names = platform::listNames(path);
    if (!names || !names->empty()) continue;
    if (auto removed = platform::removeTree(path); !removed) return removed;
  }
  return {};
}

}  // namespace qb::explorer
