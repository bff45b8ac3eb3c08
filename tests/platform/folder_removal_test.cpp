// The later removal of a folder: the Windows command line, whose folder no character can turn
// into another command, and the real removal on each platform, of exactly the folder named.

#include "platform/folder_removal.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/temp_dir.h"

namespace qb::platform {
namespace {

namespace fs = std::filesystem;

TEST(WindowsRemovalCommandLine, QuotesTheFolderOrRefusesIt) {
  const std::string cmd = R"(C:\Windows\system32\cmd.exe)";
  struct Case {
    std::string interpreter, dir;
    std::string line;  // empty: refused
  };
  const auto cases = std::to_array<Case>({
      {cmd, R"(C:\Users\me\AppData\Local\Programs\Quillbright)",
       R"("C:\Windows\system32\cmd.exe" /v:off /c ping 127.0.0.1 -n 3 > nul & rmdir /s /q )"
       R"("C:\Users\me\AppData\Local\Programs\Quillbright")"},
      // Inside the quotes these are taken literally; ! is kept literal by /v:off.
      {R"(D:\tools dir\cmd.exe)", R"(C:\Users\A & B (x) ^ | < > ! 'q' ; , = ü\Programs)",
       R"("D:\tools dir\cmd.exe" /v:off /c ping 127.0.0.1 -n 3 > nul & rmdir /s /q )"
       R"("C:\Users\A & B (x) ^ | < > ! 'q' ; , = ü\Programs")"},
      {cmd, R"(C:\Users\100%\Programs)", ""},
      {cmd, R"(C:\Users\%USERPROFILE%\Programs)", ""},
      {cmd, R"(C:\Users\a" & rmdir /s /q C:\ & "\Programs)", ""},
      {cmd, "C:\\Users\\a\r\nrmdir C:\\x", ""},
      {cmd, "C:\\Users\\a\nb", ""},
      {cmd, "C:\\Users\\a\tb", ""},
      {cmd, "", ""},
      {"", R"(C:\Programs\Quillbright)", ""},
      {R"(C:\a" & b.exe)", R"(C:\Programs\Quillbright)", ""},
  });
  for (const Case& c : cases) {
    auto line = windowsRemovalCommandLine(c.interpreter, c.dir);
    if (c.line.empty()) {
      EXPECT_FALSE(line) << "case: " << c.interpreter << " | " << c.dir << ": " << *line;
    } else {
      ASSERT_TRUE(line) << "case: " << c.dir << ": " << line.error().message;
      EXPECT_EQ(*line, c.line);
    }
  }
}

// A path from UTF-8 text, also where narrow strings are read in another code page.
fs::path utf8Path(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

TEST(RemoveFolderLater, RemovesExactlyTheFolderNamedWithEverythingInIt) {
  qb::test::TempDir temp;
  const std::string parent = temp.path().string();
  // Names that would remove another folder, or none, if the removal read them as commands: cut
  // at a space, "&" or ";", they name the folder "-x" beside them.
  const auto names = std::to_array<std::string>({
      "plain",
#ifdef _WIN32
      "-x & rd -x & (y) ^ !PATH! 'q' ; , = ü",
#else
      "-x 'q' \"dq\" $(rm -rf ../-x) `rm -rf ../-x` ; rm -rf ../-x & ü \\",
#endif
  });
  temp.folder("-x");
  temp.file("-x/file.txt");
  for (const std::string& name : names) {
    const std::string folder = parent + static_cast<char>(fs::path::preferred_separator) + name;
    fs::create_directories(utf8Path(folder) / "cache" / "sub");
    std::ofstream(utf8Path(folder) / "cache" / "sub" / "page.body") << "cached";
    auto started = removeFolderLater(folder);
    ASSERT_TRUE(started) << "case: " << name << ": " << started.error().message;
  }
  // A generous bound for slow machines; the removal itself waits about two seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const auto anyLeft = [&] {
    for (const std::string& name : names) {
      if (fs::exists(temp.path() / utf8Path(name))) return true;
    }
    return false;
  };
  while (anyLeft() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (const std::string& name : names)
    EXPECT_FALSE(fs::exists(temp.path() / utf8Path(name))) << name;
  EXPECT_EQ(qb::test::contentOf(temp.path() / "-x" / "file.txt"), "x");
}

}  // namespace
}  // namespace qb::platform
