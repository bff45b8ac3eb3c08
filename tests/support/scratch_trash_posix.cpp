#include "support/scratch_trash.h"

namespace qb::test {

// GIO uses the trash under XDG_DATA_HOME only for items on the file system of the home folder
// (others go to their own file system's trash), so the home folder moves along.
std::optional<std::vector<std::pair<std::string, std::string>>> trashEnvironment(
    const std::filesystem::path& home, const std::filesystem::path& dataHome) {
  return std::vector<std::pair<std::string, std::string>>{{"HOME", home.string()},
                                                          {"XDG_DATA_HOME", dataHome.string()}};
}

std::optional<std::string> desktopPath(const std::filesystem::path& path) { return path.string(); }

}  // namespace qb::test
