#include "platform/path_syntax.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace qb::platform {
namespace {

struct CleanCase {
  std::string input;
  std::string cleaned;
};

TEST(WindowsPath, CleanKeepsVolumesAndResolvesDotsLexically) {
  const auto cases = std::to_array<CleanCase>({
      {"", "."},
      {".", "."},
      {"a/b\\c", R"(a\b\c)"},
      {R"(a\\b\.\c\)", R"(a\b\c)"},
      {R"(a\b\..\..\..\c)", R"(..\c)"},
      {R"(..\..\a)", R"(..\..\a)"},
      {R"(\..\a)", R"(\a)"},
      {"/", R"(\)"},
      {"c:", "c:."},
      {R"(c:\)", R"(c:\)"},
      {"c:/", R"(c:\)"},
      {R"(c:\abc\def\..\..)", R"(c:\)"},
      {R"(c:\..\abc)", R"(c:\abc)"},
      {R"(c:..\abc)", R"(c:..\abc)"},
      {R"(c:abc\..\..\.\.\..\def)", R"(c:..\..\def)"},
      {R"(c:\b:\..\..\..\d)", R"(c:\d)"},
      {R"(C:\Users\me\Documents\)", R"(C:\Users\me\Documents)"},
      {R"(\\host\share)", R"(\\host\share)"},
      {R"(\\host\share\)", R"(\\host\share\)"},
      {R"(\\host\share\foo\..\bar)", R"(\\host\share\bar)"},
      {"//host/share/foo/../baz", R"(\\host\share\baz)"},
      {R"(\\host\share\foo\..\..\..\..\bar)", R"(\\host\share\bar)"},
      {R"(\\i\..\c$)", R"(\\i\..\c$)"},
      {"//abc", R"(\\abc)"},
      {"///abc", R"(\\\abc)"},
      {R"(\\.\C:\a\..\..\..\..\bar)", R"(\\.\C:\bar)"},
      {R"(\\.\C:\\\\a)", R"(\\.\C:\a)"},
      {R"(\\?\C:\)", R"(\\?\C:\)"},
      {R"(\\?\C:\a\..\..)", R"(\\?\C:\)"},
      {R"(\\.\UNC\host\share\a\..\..)", R"(\\.\UNC\host\share\)"},
      {R"(.\c:)", R"(.\c:)"},
      {R"(.\c:\foo)", R"(.\c:\foo)"},
      {"foo:bar", "foo:bar"},
      {"a/../c:", R"(.\c:)"},
      {R"(a\..\c:\a)", R"(.\c:\a)"},
      {"a/../../c:", R"(..\c:)"},
      {R"(/a/../??/a)", R"(\.\??\a)"},
      // Only a letter names a drive: found by fuzzing, "/:" was taken for a drive named "/".
      {"/:", R"(\:)"},
      {"1:a/b", R"(.\1:a\b)"},
      // A device alone stays as it is: found by fuzzing, "\??\?" gained a "." at each cleaning.
      {R"(\??\?)", R"(\??\?)"},
      {R"(\??\)", R"(\??\)"},
      {"//?/C:", R"(\\?\C:)"},
  });
  for (const auto& c : cases) {
    EXPECT_EQ(windows_path::clean(c.input), c.cleaned) << "case: " << c.input;
  }
}

TEST(WindowsPath, JoinPutsOneBackslashExceptAfterABareDrive) {
  struct Case {
    std::string first;
    std::string second;
    std::string joined;
  };
  const auto cases = std::to_array<Case>({
      {"", "", ""},
      {"directory", "file", R"(directory\file)"},
      {"", "file", "file"},
      {"dir", "", "dir"},
      {R"(C:\Windows\)", "System32", R"(C:\Windows\System32)"},
      {R"(C:\Windows\)", "", R"(C:\Windows)"},
      {R"(C:\)", "Windows", R"(C:\Windows)"},
      {"C:", "a", "C:a"},
      {"C:", R"(a\b)", R"(C:a\b)"},
      {"C:", "", "C:."},
      {"C:", R"(\a)", R"(C:\a)"},
      {"C:.", "a", "C:a"},
      {"C:a", "b", R"(C:a\b)"},
      {R"(\\host\share)", "foo", R"(\\host\share\foo)"},
      {R"(\\host\share)", "", R"(\\host\share\)"},
      {"//host/share", "foo/bar", R"(\\host\share\foo\bar)"},
      {R"(\)", "a", R"(\a)"},
      {R"(\)", R"(\\a\b)", R"(\a\b)"},  // not the UNC share \\a\b
      {R"(\\)", "a", R"(\\a)"},
      {R"(C:\x\)", R"(\\host\share)", R"(C:\x\host\share)"},
      {R"(a:\b\c)", R"(x\..\y:\..\..\z)", R"(a:\b\z)"},
      {R"(\)", R"(??\a)", R"(\.\??\a)"},
      {R"(C:\root)", R"(a\..\..\..\x)", R"(C:\x)"},
  });
  for (const auto& c : cases) {
    EXPECT_EQ(windows_path::join(c.first, c.second), c.joined)
        << "case: " << c.first << " + " << c.second;
  }
}

TEST(WindowsPath, BaseNameShowsDrivesAsRoots) {
  const auto cases = std::to_array<CleanCase>({
      {"", ""},
      {R"(\)", ""},
      {"C:", R"(C:\)"},
      {R"(C:\)", R"(C:\)"},
      {"C:/", R"(C:\)"},
      {R"(C:\Users\me\report.txt)", "report.txt"},
      {R"(C:\Users\me\Documents\\)", "Documents"},
      {"C:/Users/me", "me"},
      {R"(a\b/c)", "c"},
      {"name", "name"},
      {R"(\\host\share)", "share"},
      {"C:x", "C:x"},  // two bytes only make a drive
  });
  for (const auto& c : cases) {
    EXPECT_EQ(windows_path::baseName(c.input), c.cleaned) << "case: " << c.input;
  }
}

TEST(WindowsPath, LastElementShowsARootAsOneBackslash) {
  const auto cases = std::to_array<CleanCase>({
      {R"(C:\work\a.txt)", "a.txt"},
      {R"(C:\work\sub\\)", "sub"},
      {"C:/work/sub/", "sub"},
      {R"(C:\)", R"(\)"},
      {"C:/", R"(\)"},
      {"C:", "."},
      {"C:x", "x"},
      {R"(\\host\share\x\y)", "y"},
      {R"(\\host\share\)", R"(\)"},
      {R"(\\?\C:\a)", "a"},
      {R"(\)", R"(\)"},
      {"name", "name"},
      {"", "."},
  });
  for (const auto& c : cases) {
    EXPECT_EQ(windows_path::lastElement(c.input), c.cleaned) << "case: " << c.input;
  }
}

TEST(PosixPath, CleanResolvesDotsLexically) {
  const auto cases = std::to_array<CleanCase>({
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"abc/", "abc"},
      {"a//b/./c/", "a/b/c"},
      {"/../a", "/a"},
      {"/a/b/../../..", "/"},
      {"a/b/../../..", ".."},
      {"../../a/b/..", "../../a"},
      {"a/../..", ".."},
      {"./a/./b", "a/b"},
      {"a\\b/..", "."},  // a backslash is an ordinary byte
      {"c:/x/../y", "c:/y"},
  });
  for (const auto& c : cases) {
    EXPECT_EQ(posix_path::clean(c.input), c.cleaned) << "case: " << c.input;
  }
}

TEST(PosixPath, JoinPutsOneSlashAndCleans) {
  struct Case {
    std::string first;
    std::string second;
    std::string joined;
  };
  const auto cases = std::to_array<Case>({
      {"", "", ""},
      {"a", "", "a"},
      {"", "b", "b"},
      {"", "/b", "/b"},
      {"/", "", "/"},
      {"a", "b", "a/b"},
      {"a/", "/b", "a/b"},
      {"/home/me", "../you/x", "/home/you/x"},
      {"/root", "../../../x", "/x"},
  });
  for (const auto& c : cases) {
    EXPECT_EQ(posix_path::join(c.first, c.second), c.joined)
        << "case: " << c.first << " + " << c.second;
  }
}

TEST(PosixPath, BaseNameIsTheLastElement) {
  const auto cases = std::to_array<CleanCase>({
      {"", ""},
      {"/", "/"},
      {"///", "/"},
      {"/home/me/report.txt", "report.txt"},
      {"/home/me/", "me"},
      {"name", "name"},
      {"a\\b", "a\\b"},
  });
  for (const auto& c : cases) {
    EXPECT_EQ(posix_path::baseName(c.input), c.cleaned) << "case: " << c.input;
  }
}

TEST(PosixPath, LastElementIsThePartAfterTheLastSlash) {
  const auto cases = std::to_array<CleanCase>({
      {"/home/me/report.txt", "report.txt"},
      {"/home/me//", "me"},
      {"/", "/"},
      {"//", "/"},
      {"name", "name"},
      {R"(a\b)", R"(a\b)"},
      {"", "."},
  });
  for (const auto& c : cases) {
    EXPECT_EQ(posix_path::lastElement(c.input), c.cleaned) << "case: " << c.input;
  }
}

}  // namespace
}  // namespace qb::platform
