#pragma once

// A fresh, empty desktop trash for one test. GIO on Linux and Wine's Recycle Bin both keep the
// trash in $XDG_DATA_HOME/Trash and read that variable once, when a process first uses the
// trash; so the deletions of a test run in a helper process started with this object's
// environment (trashInChild), never in the test's own process.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

namespace qb::test {

// A UTF-8 path as a path of the standard library, and back, on every platform.
std::filesystem::path fsPath(const std::string& utf8);
std::string utf8Path(const std::filesystem::path& path);

// The environment that makes a process started afterwards keep its trash in `dataHome`/Trash
// while `home` is its home folder; nullopt where that cannot be done (Windows outside Wine).
std::optional<std::vector<std::pair<std::string, std::string>>> trashEnvironment(
    const std::filesystem::path& home, const std::filesystem::path& dataHome);

// `path` as the trash records it in a .trashinfo: the path itself on Linux, its Unix form under
// Wine; nullopt when unknown.
std::optional<std::string> desktopPath(const std::filesystem::path& path);

class ScratchTrash {
 public:
  // Makes <temp>/data/Trash (Wine would delete for good without it) and the folder for the items,
  // and sets the environment of the processes started afterwards.
  ScratchTrash();

  // False on Windows outside Wine, where the Recycle Bin cannot be moved into a test's folder.
  bool redirected() const { return redirected_; }

  // A folder for the items to delete, on the trash's file system; a UTF-8 path.
  std::string items() const { return utf8Path(dir_.path() / "items"); }

  // Runs platform::moveToTrash on every path at once, each on a thread of its own, in a helper
  // process that sees this trash; the results in the order of `paths`. A helper that does not
  // answer, or exits with a status other than 0, gives errors naming its exit status and its
  // standard error.
  std::vector<Status> trashInChild(const std::vector<std::string>& paths) const;

  // Where the trash keeps the item that was named `name` (Trash/files/<name>).
  std::filesystem::path trashed(const std::string& name) const;

  // The original path that the item's .trashinfo records, decoded from its URL escapes; nullopt
  // when there is no .trashinfo or no Path line in it.
  std::optional<std::string> recordedPath(const std::string& name) const;

 private:
  TempDir dir_;
  ScopedEnvironment env_;
  bool redirected_ = false;
};

}  // namespace qb::test
