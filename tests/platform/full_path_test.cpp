/*
 * Checks that fullPath makes a path absolute against the working directory and cleans it. Cleaning
 * drops "." segments and repeated separators, folds ".." into its parent, and removes a trailing
 * separator except at a root. The expected values start from native_path::clean of the current
 * directory, so they match however the system spells that directory. One more test shows that an
 * embedded NUL is refused.
 */
#include "platform/full_path.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include "platform/path_syntax.h"
#include "support/temp_dir.h"
#include "support/working_directory.h"

namespace qb::platform {
namespace {

TEST(FullPath, RelativePathsAreTakenAgainstTheWorkingDirectoryAndCleaned) {
  test::TempDir dir;
  const test::ScopedWorkingDirectory inside(dir.folder("work"));
  // The working directory as the system spells it, which is what the results start with.
  const std::string cwd = native_path::clean(std::filesystem::current_path().string());
  const std::string parent = native_path::clean(cwd + pathSeparator + "..");
  const auto under = [&](std::string_view rest) { return cwd + pathSeparator + std::string(rest); };

  struct Case {
    std::string path, expected;
  };
  // Example: "a b/./c/../d/" drops ".", cancels c with "..", and loses the trailing slash, giving
  // <cwd>/a b/d. On POSIX a backslash is an ordinary character, so "/a/b\\c" stays as it is.
  const auto cases = std::to_array<Case>({
      {"", cwd},
      {".", cwd},
      {"./", cwd},
      {"..", parent},
      {"-dash", under("-dash")},
      {"a b/./c/../d/", under("a b") + pathSeparator + "d"},
      {"x//y", under("x") + pathSeparator + "y"},
      {"ü 比较 'q'", under("ü 比较 'q'")},
      {dir / "f" + "/../g", native_path::clean(dir / "g")},
#ifdef _WIN32
      {"C:\\a\\b\\", "C:\\a\\b"},
      {"C:/a/./b/..//c", "C:\\a\\c"},
      {"C:\\", "C:\\"},
      {"C:\\..", "C:\\"},
      {"\\\\host\\share\\x\\", "\\\\host\\share\\x"},
#else
      {"/", "/"},
      {"//a//b/", "/a/b"},
      {"/..", "/"},
      {"/a/b\\c", "/a/b\\c"},
      {"\"q\" \\", under("\"q\" \\")},
#endif
  });
  for (const Case& c : cases) {
    auto full = fullPath(c.path);
    ASSERT_TRUE(full) << "case: " << c.path << ": " << full.error().message;
    EXPECT_EQ(*full, c.expected) << "case: " << c.path;
  }
}

// The string_view keeps all 3 bytes, NUL included; read as a C string, the path would end at "a".
TEST(FullPath, APathWithANulFails) { EXPECT_FALSE(fullPath(std::string_view("a\0b", 3))); }

}  // namespace
}  // namespace qb::platform
