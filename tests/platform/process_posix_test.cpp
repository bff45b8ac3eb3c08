#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

namespace qb::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::ScopedEnvironment;

// The file's text once it exists; a started program has ten seconds to write it.
std::optional<std::string> waitForFile(const std::string& path) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (fs::exists(path)) {
      std::ifstream in(path);
      std::stringstream text;
      text << in.rdbuf();
      return text.str();
    }
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

TEST(StartDetached, RunsTheProgramInItsOwnSessionWithNothingInherited) {
  test::TempDir dir;
  const std::string report = dir / "report";
  // A descriptor the caller left inheritable must not reach the program.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  ASSERT_EQ(::dup2(leaked, 50), 50);
  ::close(leaked);

  // Written under another name and renamed, so the file appears complete.
  const std::string script =
      "{ printf '%s\\n' \"$1\"; readlink /proc/$$/fd/0; readlink /proc/$$/fd/2;"
      "  cut -d' ' -f6 /proc/$$/stat;"
      "  if [ -e /proc/$$/fd/50 ]; then echo fd50-open; else echo fd50-closed; fi;"
      "} > \"$2.tmp\" && mv \"$2.tmp\" \"$2\"";
  auto started = startDetached("sh", {"-c", script, "sh", "an 'argument' with $HOME", report});
  ::close(50);
  ASSERT_TRUE(started) << started.error().message;

  // The child between this process and the program has been reaped: nothing is left to wait for.
  errno = 0;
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
  EXPECT_NE(session, std::to_string(::getsid(0)));
  EXPECT_EQ(inherited, "fd50-closed");
}

TEST(StartDetached, ReportsAProgramThatCannotRun) {
  test::TempDir dir;
  const std::string notExecutable = dir / "plain.txt";
  std::ofstream(notExecutable) << "text\n";
  const std::string badFormat = dir / "garbage";
  std::ofstream(badFormat) << std::string("\x7f\x01\x02\x03", 4);
  fs::permissions(badFormat, fs::perms::owner_all);

  struct Case {
    std::string program;
    ErrorKind kind;
    std::string message;
  };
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

TEST(StartDetached, FindsAProgramOnThePath) {
  test::TempDir dir;
  const std::string tool = dir / "qb-test-tool";
  std::ofstream(tool) << "#!/bin/sh\necho \"$1\" > \"$2\"\n";
  fs::permissions(tool, fs::perms::owner_all);
  ScopedEnvironment env;
  env.set("PATH", dir.path().string() + ":/usr/bin:/bin");

  auto started = startDetached("qb-test-tool", {"found", dir / "out"});
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ(waitForFile(dir / "out"), "found\n");
}

TEST(Process, RemembersTheCommandLine) {
  std::array<char*, 3> argv = {const_cast<char*>("./helper"), const_cast<char*>("serve"), nullptr};
  EXPECT_EQ(commandLine(2, argv.data()), (std::vector<std::string>{"./helper", "serve"}));
  EXPECT_EQ(programName(), "./helper");
  commandLine(0, nullptr);
  EXPECT_EQ(programName(), "");
}

TEST(Process, FindsItsOwnExecutable) {
  auto path = executablePath();
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(fs::path(*path).filename(), "qb_tests");
  EXPECT_TRUE(fs::path(*path).is_absolute());
  EXPECT_TRUE(fs::is_regular_file(*path));
}

TEST(Process, ResolvesEveryLinkInAPath) {
  test::TempDir dir;
  fs::create_directory(dir / "real");
  std::ofstream(dir / "real/file") << "x";
  fs::create_directory_symlink(dir / "real", dir / "folder-link");
  fs::create_symlink(dir / "folder-link/file", dir / "file-link");

  auto resolved = resolveLinks(dir / "file-link");
  ASSERT_TRUE(resolved) << resolved.error().message;
  EXPECT_EQ(*resolved, (fs::canonical(dir.path()) / "real/file").string());

  auto missing = resolveLinks(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().isNotFound());
  EXPECT_EQ(missing.error().message,
            "realpath " + (dir / "missing") + ": No such file or directory");
}

TEST(Process, TellsAnUnsetVariableFromAnEmptyOne) {
  ScopedEnvironment env;
  env.set("QB_TEST_EMPTY", "");
  env.set("QB_TEST_UNSET", std::nullopt);
  env.set("QB_TEST_VALUE", "a=b c");
  EXPECT_EQ(getEnv("QB_TEST_EMPTY"), "");
  EXPECT_EQ(getEnv("QB_TEST_UNSET"), std::nullopt);
  EXPECT_EQ(getEnv("QB_TEST_VALUE"), "a=b c");
}

TEST(Process, LocalAppDataFollowsXdgThenHome) {
  struct Case {
    std::optional<std::string> dataHome;
    std::optional<std::string> home;
    std::string expected;
  };
  const auto cases = std::to_array<Case>({
      {"/data", "/home/me", "/data"},
      {"", "/home/me", "/home/me/.local/share"},
      {std::nullopt, "/home/me", "/home/me/.local/share"},
      {std::nullopt, "", ""},
      {std::nullopt, std::nullopt, ""},
  });
  for (const auto& c : cases) {
    ScopedEnvironment env;
    env.set("XDG_DATA_HOME", c.dataHome);
    env.set("HOME", c.home);
    EXPECT_EQ(localAppDataDir(), c.expected)
        << "case: XDG_DATA_HOME=" << c.dataHome.value_or("(unset)")
        << " HOME=" << c.home.value_or("(unset)");
  }
}

}  // namespace
}  // namespace qb::platform
