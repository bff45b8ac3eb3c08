#include "explorer/install.h"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>

#include "cmd/shell.h"
#include "explorer/control_client.h"
#include "explorer/shell_menus.h"
#include "platform/file_mode.h"
#include "platform/file_ops.h"
#include "platform/fs.h"
#include "platform/path_syntax.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "settings/version.h"

namespace qb::explorer {
namespace {

using platform::RegType;
using platform::RegValue;
using platform::RegWrite;

constexpr std::string_view exeBaseName = "QuillbrightHelper";
constexpr std::string_view publisher = "Quillbright";

RegWrite sz(std::string_view name, std::string text) {
  return {std::string(name), RegValue{.type = RegType::sz, .text = std::move(text)}};
}

RegWrite dword(std::string_view name, std::uint32_t number) {
  return {std::string(name), RegValue{.type = RegType::dword, .text = {}, .number = number}};
}

// Folds letter case the way Unicode case folding does for all but a few letters: to upper case
// and back down, so that "ß"/"ẞ", "ſ"/"s" and "ς"/"σ" meet.
std::string foldCase(std::string_view text) {
  return platform::toLowerUnicode(platform::toUpperUnicode(text));
}

// Whether two cleaned paths are one name: equal, or equal once folded where the system ignores
// letter case in names.
bool sameName(std::string_view a, std::string_view b) {
  return platform::namesIgnoreCase ? foldCase(a) == foldCase(b) : a == b;
}

// Whether the cleaned `path` lies inside the cleaned folder `dir`, at any depth: it begins with
// `dir` and a separator (both in lower case where the system ignores letter case).
bool liesInside(std::string_view path, std::string_view dir) {
  std::string whole(path);
  std::string prefix = std::string(dir) + platform::pathSeparator;
  if (platform::namesIgnoreCase) {
    whole = platform::toLowerUnicode(whole);
    prefix = platform::toLowerUnicode(prefix);
  }
  return whole.starts_with(prefix);
}

std::string cleaned(std::string_view path) { return platform::native_path::clean(path); }

// The whole file at `path`, at most largestExecutable bytes.
Result<std::string> readExecutable(const std::string& path) {
  auto file = platform::FileReader::open(path);
  if (!file) return std::unexpected(file.error());
  auto info = file->info();
  if (!info) return std::unexpected(info.error());
  if (info->isDir) return fail("read " + path + ": it is a folder");
  if (info->size > largestExecutable) return fail("read " + path + ": the file is too large");
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(info->size));
  std::array<char, 1 << 16> buffer;
  for (;;) {
    auto got = file->read(buffer);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return bytes;
    if (bytes.size() + *got > static_cast<std::size_t>(largestExecutable)) {
      return fail("read " + path + ": the file is too large");
    }
    bytes.append(buffer.data(), *got);
  }
}

// Writes the executable's bytes over `target`, trying again while another program still holds
// the old file. The error of the last attempt when none succeeds.
Status copyExecutable(const std::string& target, std::string_view bytes, const Effects& fx) {
  for (int attempt = 1;; ++attempt) {
    Status copied = platform::writeAtomic(target, bytes);
    if (copied) copied = platform::markExecutable(target);
    if (copied || attempt == copyAttempts) return copied;
    fx.sleep(copyPause);
  }
}

// Removes the folder with everything in it now; a folder that is not there is no error.
Status removeNow(const std::string& dir) {
  auto removed = platform::removeTree(dir);
  if (!removed && removed.error().isNotFound() && !platform::lstatPath(dir)) return {};
  return removed;
}

// What uninstall removes, in order: the verbs, the settings, the uninstall entry and the folder.
// `closing` shows the closing message once all of it is gone, or, when the running program
// lives inside the folder, just before the process that removes the folder later starts: the
// program must end within the removal's pause, as on Windows the executable of a running
// program, and so its folder, cannot be removed.
Status removeInstallation(const settings::Store& store, const std::string& dir, const Effects& fx,
                          const std::function<void()>& closing) {
  stopServer(store, fx.sleep);
  if (auto removed = removeShellMenus(store); !removed) return removed;
  if (auto removed = store.DeleteState(); !removed) return removed;
  if (auto removed = settings::deleteTree(store.Uninstall); !removed) return removed;
  if (liesInside(cleaned(fx.exePath()), cleaned(dir))) {
    closing();
    return fx.removeFolderLater(dir);
  }
  if (auto removed = removeNow(dir); !removed) return removed;
  closing();
  return {};
}

}  // namespace

std::string installedExe(std::string_view dir) {
  return platform::native_path::join(
      dir, std::string(exeBaseName) + std::string(platform::executableSuffix));
}

std::vector<RegWrite> uninstallValues(std::string_view exe, const cmd::Texts& t,
                                      std::string_view dir, std::int64_t size) {
  const std::string quoted = "\"" + std::string(exe) + "\"";
  const auto kib = static_cast<std::uint32_t>(std::clamp<std::int64_t>(size / 1024, 0, UINT32_MAX));
  return {
      sz("DisplayName", std::string(t.title)),
      sz("DisplayVersion", std::string(version)),
      sz("Publisher", std::string(publisher)),
      sz("URLInfoAbout", std::string(websiteRoot)),
      sz("DisplayIcon", std::string(exe) + ",0"),
      sz("InstallLocation", std::string(dir)),
      sz("UninstallString", quoted + " uninstall"),
      sz("QuietUninstallString", quoted + " uninstall --quiet"),
      dword("NoModify", 1),
      dword("NoRepair", 1),
      dword("EstimatedSize", kib),
  };
}

Status writeUninstallEntry(const settings::Store& store, std::string_view exe, const cmd::Texts& t,
                           std::string_view dir, std::int64_t size) {
  auto key = platform::RegKey::create(store.Uninstall);
  if (!key) return std::unexpected(key.error());
  for (const RegWrite& value : uninstallValues(exe, t, dir, size)) {
    if (auto written = key->write(value.name, value.value); !written) return written;
  }
  return {};
}

std::string installedVersion(const settings::Store& store) {
  auto key = platform::RegKey::open(store.Uninstall, platform::RegAccess::queryValues);
  if (!key) return "";
  auto value = key->read("DisplayVersion");
  if (!value || (value->type != RegType::sz && value->type != RegType::expandSz)) return "";
  return std::move(value->text);
}

Status install(const settings::Store& store, const std::string& dir, const cmd::Texts& t,
               bool quiet, const Effects& fx) {
  stopServer(store, fx.sleep);
  if (auto made = platform::makeDirectories(dir); !made) return made;
  const std::string target = installedExe(dir);
  const std::string running = fx.exePath();
  if (!sameName(cleaned(running), target)) {
    auto bytes = readExecutable(running);
    if (!bytes) return std::unexpected(bytes.error());
    if (auto copied = copyExecutable(target, *bytes, fx); !copied) return copied;
  }
  if (auto config = store.ServerConfig(); !config) return std::unexpected(config.error());
  const std::optional<settings::Left> left = store.LoadLeft().value_or(std::nullopt);
  if (auto applied = applyShellMenus(store, target, t, left); !applied) return applied;
  // The size as the system reports it is the length of the whole file.
  const auto info = platform::statPath(target);
  const std::int64_t size = info && !info->isDir ? info->size : 0;
  if (auto written = writeUninstallEntry(store, target, t, dir, size); !written) return written;
  if (!quiet) fx.messageBox(t.title, t.installed, cmd::styleInfo);
  return {};
}

Status uninstall(const settings::Store& store, const std::string& dir, const cmd::Texts& t,
                 bool quiet, const Effects& fx) {
  if (!quiet && fx.messageBox(t.title, t.askUninstall, cmd::styleQuestion) != platform::idYes) {
    return {};
  }
  return removeInstallation(store, dir, fx, [&] {
    if (!quiet) fx.messageBox(t.title, t.uninstalled, cmd::styleInfo);
  });
}

Status interactive(const settings::Store& store, const cmd::Texts& t, const std::string& dir,
                   const Effects& fx) {
  const auto accepted = [&](const std::string& question) {
    return fx.messageBox(t.title, question, cmd::styleQuestion) == platform::idYes;
  };
  if (sameName(cleaned(fx.exePath()), installedExe(dir))) {
    if (!accepted(cmd::formatText(t.askUninstallInstalled, {version}))) return {};
    return removeInstallation(store, dir, fx,
                              [&] { fx.messageBox(t.title, t.uninstalled, cmd::styleInfo); });
  }
  // The versions are not compared: any recorded one, even this one, makes it an update.
  const std::string installed = installedVersion(store);
  const std::string question = installed.empty()
                                   ? cmd::formatText(t.askInstall, {version})
                                   : cmd::formatText(t.askUpdate, {installed, version});
  if (!accepted(question)) return {};
  if (auto done = install(store, dir, t, true, fx); !done) return done;
  fx.messageBox(t.title, t.installed, cmd::styleInfo);
  return {};
}

}  // namespace qb::explorer
