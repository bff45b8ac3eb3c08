// How the Linux backend of platform/process.h does its work: sessions, descriptors, errno texts,
// the argv it is given and the XDG folders. The promises every backend keeps are tested in
// process_test.cpp.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/process.h"
#include "support/helper_process.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

namespace qb::platform {
namespace {

namespace fs = std::filesystem;

using test::ScopedEnvironment;
using test::waitForFile;

TEST(StartDetached, RunsTheProgramInItsOwnSessionWithNothingInherited) {
  test::TempDir dir;
  const std::string report = dir / "report";
  // A descriptor the caller left inheritable must not reach the program.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  // dup2 leaves the copy without close-on-exec, so descriptor 50 is one the program would inherit
  // unless startDetached closes it.
  ASSERT_EQ(::dup2(leaked, 50), 50);
  ::close(leaked);

  // Written under another name and renamed, so the file appears complete.
  const std::string script =
      "{ printf '%s\\n' \"$1\"; readlink /proc/$$/fd/0; readlink /proc/$$/fd/2;"
      "  cut -d' ' -f6 /proc/$$/stat;"
      "  if [ -e /proc/$$/fd/50 ]; then echo fd50-open; else echo fd50-closed; fi;"
      "} > \"$2.tmp\" && mv \"$2.tmp\" \"$2\"";
  // The script writes five lines: its first argument, what descriptors 0 and 2 point to, field 6
  // of its /proc stat line (the session id), and whether descriptor 50 is open. The argument holds
  // quotes and $HOME, so it comes back unchanged only if argv reaches the program without a shell
  // reading it.
  auto started = startDetached("sh", {"-c", script, "sh", "an 'argument' with $HOME", report});
  ::close(50);
  ASSERT_TRUE(started) << started.error().message;

  // The child between this process and the program has been reaped: nothing is left to wait for.
  errno = 0;
  // A result of -1 with ECHILD, not 0, means this process has no children left at all, not merely
  // none that has finished.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  auto text = waitForFile(report);
  ASSERT_TRUE(text) << "the program did not write " << report;
  std::istringstream lines(*text);
  std::string argument, input, errors, session, inherited;
  std::getline(lines, argument);
  std::getline(lines, input);
  std::getline(lines, errors);
  std::getline(lines, session);
  std::getline(lines, inherited);
  EXPECT_EQ(argument, "an 'argument' with $HOME");
  EXPECT_EQ(input, "/dev/null");
  EXPECT_EQ(errors, "/dev/null");
  // A session id other than this test's own shows that the program was put in a new session.
  EXPECT_NE(session, std::to_string(::getsid(0)));
  EXPECT_EQ(inherited, "fd50-closed");
}

TEST(StartDetached, ReportsAProgramThatCannotRun) {
  test::TempDir dir;
  const std::string notExecutable = dir / "plain.txt";
  std::ofstream(notExecutable) << "text\n";
  const std::string badFormat = dir / "garbage";
  std::ofstream(badFormat) << std::string("\x7f\x01\x02\x03", 4);
  // The file is made executable, so exec gets past the permission check and fails on the file's
  // contents instead.
  fs::permissions(badFormat, fs::perms::owner_all);

  struct Case {
    std::string program;
    ErrorKind kind;
    std::string message;
  };
  // A missing absolute path and a name found on no PATH entry both map to notFound. Each message
  // is "start ", the program as given, ": " and the system's text for the error.
  const auto cases = std::to_array<Case>({
      {"/nonexistent/qb-program", ErrorKind::notFound,
       "start /nonexistent/qb-program: No such file or directory"},
      {"qb-program-on-no-path", ErrorKind::notFound,
       "start qb-program-on-no-path: No such file or directory"},
      {notExecutable, ErrorKind::accessDenied, "start " + notExecutable + ": Permission denied"},
      {badFormat, ErrorKind::other, "start " + badFormat + ": Exec format error"},
  });
  for (const auto& c : cases) {
    auto started = startDetached(c.program, {});
    ASSERT_FALSE(started) << "case: " << c.program;
    EXPECT_EQ(started.error().kind, c.kind) << "case: " << c.program;
    EXPECT_EQ(started.error().message, c.message) << "case: " << c.program;
  }
}

TEST(Process, RemembersTheCommandLine) {
  // argv is null-terminated like main's, and const_cast lets the literals fill a char* array.
  std::array<char*, 3> argv = {const_cast<char*>("./helper"), const_cast<char*>("serve"), nullptr};
  EXPECT_EQ(commandLine(2, argv.data()), (std::vector<std::string>{"./helper", "serve"}));
  EXPECT_EQ(programName(), "./helper");
  // Calling with no arguments clears what was remembered, so programName becomes empty.
  commandLine(0, nullptr);
  EXPECT_EQ(programName(), "");
}

// realpath's own answer and its reason for a missing path.
TEST(Process, ResolvesLinksAsRealpathDoes) {
  test::TempDir dir;
  fs::create_directory(dir / "real");
  std::ofstream(dir / "real/file") << "x";
  fs::create_directory_symlink(dir / "real", dir / "folder-link");
  fs::create_symlink(dir / "folder-link/file", dir / "file-link");

  auto resolved = resolveLinks(dir / "file-link");
  ASSERT_TRUE(resolved) << resolved.error().message;
  // The result is compared with the canonical temporary folder, since the folder's own path may
  // pass through a link that realpath also resolves.
  EXPECT_EQ(*resolved, (fs::canonical(dir.path()) / "real/file").string());

  auto missing = resolveLinks(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().isNotFound());
  // A missing path fails as not found, with "realpath" and the path placed before the system's
  // text.
  EXPECT_EQ(missing.error().message,
            "realpath " + (dir / "missing") + ": No such file or directory");
}

TEST(Process, LocalAppDataFollowsXdgThenHome) {
  struct Case {
    std::optional<std::string> dataHome;
    std::optional<std::string> home;
    std::string expected;
  };
  // XDG_DATA_HOME wins when it is set and not empty; otherwise HOME with /.local/share appended is
  // used, and an empty or unset HOME gives an empty result.
  const auto cases = std::to_array<Case>({
      {"/data", "/home/me", "/data"},
      {"", "/home/me", "/home/me/.local/share"},
      {std::nullopt, "/home/me", "/home/me/.local/share"},
      {std::nullopt, "", ""},
      {std::nullopt, std::nullopt, ""},
  });
  for (const auto& c : cases) {
    ScopedEnvironment env;
    // Passing std::nullopt unsets the variable, which is how the unset cases differ from the empty
    // ones.
    env.set("XDG_DATA_HOME", c.dataHome);
    env.set("HOME", c.home);
    EXPECT_EQ(localAppDataDir(), c.expected)
        << "case: XDG_DATA_HOME=" << c.dataHome.value_or("(unset)")
        << " HOME=" << c.home.value_or("(unset)");
  }
}

}  // namespace
}  // namespace qb::platform
