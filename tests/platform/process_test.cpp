// What platform/process.h promises on every platform. Linux specifics are in
// process_posix_test.cpp.

#include "platform/process.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "support/file_links.h"
#include "support/helper_process.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

namespace qb::platform {
namespace {

namespace fs = std::filesystem;

// Writes its own program name and then each further argument, each ended by a NUL, to the file
// named by the first argument.
QB_TEST_HELPER(report_command_line) {
  // An empty argument list exits with 2, kept apart from 1, which means the report file could not
  // be written.
  if (args.empty()) return 2;
  // The program name goes first so the test can check what the started program was called. A NUL
  // after every item lets empty items and items holding spaces, tabs or quotes come back intact.
  std::string report = programName() + '\0';
  // Counting starts at 1 because args[0] is the report file, not one of the arguments under test.
  for (std::size_t i = 1; i < args.size(); ++i) report += args[i] + '\0';
  return test::signalFile(args[0], report) ? 0 : 1;
}

// Signals the first file, waits for the second to appear, then signals the third.
QB_TEST_HELPER(wait_for_release) {
  // Exactly three file names are needed; any other count exits with 2 before any file is touched.
  if (args.size() != 3) return 2;
  if (!test::signalFile(args[0], "started")) return 1;
  if (!test::waitForFile(args[1])) return 1;
  return test::signalFile(args[2], "done") ? 0 : 1;
}

// Each piece is the text before a NUL, and text after the last NUL is dropped. For example
// "a\0\0b" gives {"a", ""} and an empty string gives no pieces, so a report written as items each
// ended by a NUL splits back into exactly those items.
std::vector<std::string> splitAtNuls(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
    parts.push_back(text.substr(start, end - start));
  }
  return parts;
}

// The arguments after the program name, the way a started program receives them.
std::vector<std::string> argumentsOf(const std::vector<std::string>& command) {
  // The command must not be empty, because begin() + 1 on an empty vector is undefined.
  return {command.begin() + 1, command.end()};
}

TEST(StartDetached, HandsTheProgramItsNameAndEveryArgumentUnchanged) {
  test::TempDir dir;
  const std::string report = dir / "report";
  // Each row is one argument; quoting and escaping on the way must give back exactly these.
  const auto arguments = std::to_array<std::string>({
      "plain",
      "two words",
      "",
      "an 'argument' with $HOME and %PATH%",
      "\"quoted\"",
      "back\\slash",
      "ends in a backslash\\",
      "a\\\"b",
      "two backslashes and a quote \\\\\"",
      "tab\there",
      "左侧 ü",
  });
  // The command starts the report_command_line helper with the report file as its first argument;
  // the arguments under test are appended after it.
  std::vector<std::string> command = test::helperCommandLine("report_command_line", {report});
  command.insert(command.end(), arguments.begin(), arguments.end());

  auto started = startDetached(command.front(), argumentsOf(command));
  ASSERT_TRUE(started) << started.error().message;

  auto text = test::waitForFile(report);
  ASSERT_TRUE(text) << "the program did not write " << report;
  // The expected report is the program name exactly as handed to startDetached, then the arguments
  // under test. The report file's own name is absent because the helper skips args[0].
  std::vector<std::string> expected{command.front()};
  expected.insert(expected.end(), arguments.begin(), arguments.end());
  // Comparing the whole vectors catches dropped, merged or split arguments, for example "two
  // words" arriving as two items or the empty argument vanishing.
  EXPECT_EQ(splitAtNuls(*text), expected);
}

TEST(StartDetached, ReturnsWhileTheProgramStillRuns) {
  test::TempDir dir;
  const std::string startedFile = dir / "started";
  const std::string releaseFile = dir / "release";
  const std::string doneFile = dir / "done";
  const auto command =
      test::helperCommandLine("wait_for_release", {startedFile, releaseFile, doneFile});

  auto started = startDetached(command.front(), argumentsOf(command));
  ASSERT_TRUE(started) << started.error().message;
  // Waiting for the started file first means the check of the done file below runs while the
  // helper is known to be alive.
  ASSERT_TRUE(test::waitForFile(startedFile)) << "the program did not start";
  // The program cannot finish before it is released, so a start that waited for it would
  // only have come back with the program done.
  EXPECT_FALSE(fs::exists(doneFile));
  // Releasing the helper lets it finish; its "done" then shows it ran on after startDetached had
  // already returned.
  ASSERT_TRUE(test::signalFile(releaseFile, "go"));
  EXPECT_EQ(test::waitForFile(doneFile), "done");
}

TEST(StartDetached, FindsAProgramByNameOnThePath) {
  test::TempDir dir;
  const std::string report = dir / "report";
  const auto command = test::helperCommandLine("report_command_line", {report, "found"});
  const fs::path program = command.front();
  test::ScopedEnvironment env;
  // PATH holds only the helper's folder, so the bare name below can be found in that folder and
  // nowhere else.
  env.set("PATH", program.parent_path().string());

  const std::string name = program.filename().string();
  // Only the file name is passed, so startDetached has to search PATH to find the program.
  auto started = startDetached(name, argumentsOf(command));
  ASSERT_TRUE(started) << started.error().message;
  auto text = test::waitForFile(report);
  ASSERT_TRUE(text) << "the program did not write " << report;
  // The started program reports the bare name it was started with, not the full path that the
  // search found.
  EXPECT_EQ(splitAtNuls(*text), (std::vector<std::string>{name, "found"}));
}

TEST(StartDetached, ReportsAMissingProgramAsNotFound) {
  test::TempDir dir;
  // One case is a full path that does not exist and the other a bare name that has to be searched
  // for, so both ways of finding a program must fail with notFound.
  for (const std::string& program : {dir / "no-such-program", std::string("qb-no-such-program")}) {
    auto started = startDetached(program, {"argument"});
    ASSERT_FALSE(started) << "case: " << program;
    EXPECT_EQ(started.error().kind, ErrorKind::notFound) << "case: " << program;
  }
}

TEST(Process, FindsItsOwnExecutable) {
  auto path = executablePath();
  ASSERT_TRUE(path) << path.error().message;
  // The stem, not the file name, is compared, so a platform suffix such as ".exe" does not matter.
  EXPECT_EQ(fs::path(*path).stem(), "qb_tests");
  EXPECT_TRUE(fs::path(*path).is_absolute());
  EXPECT_TRUE(fs::is_regular_file(*path));
}

TEST(Process, ResolvesEveryLinkInAPath) {
  test::TempDir dir;
  dir.folder("real");
  const fs::path file = dir.file("real/file");
  if (!test::makeSymlink(dir / "real", dir / "folder-link", true) ||
      !test::makeSymlink((dir.path() / "folder-link" / "file").string(), dir / "file-link",
                         false)) {
    GTEST_SKIP() << "symbolic links cannot be made here";
  }

  // Through a file link, a folder link, "." and "..".
  const std::string linked = (dir.path() / "folder-link" / "." / ".." / "file-link").string();
  auto resolved = resolveLinks(linked);
  ASSERT_TRUE(resolved) << resolved.error().message;
  const fs::path result = *resolved;
  EXPECT_TRUE(result.is_absolute()) << result;
  EXPECT_TRUE(fs::equivalent(result, file)) << result;
  // Equality with the lexically normal form shows that no "." or ".." is left in the result.
  EXPECT_EQ(result, result.lexically_normal());
  fs::path prefix;
  // Every prefix is checked, not only the whole path, so a folder link part way along would also
  // be caught.
  for (const auto& element : result) {
    prefix /= element;
    EXPECT_FALSE(fs::is_symlink(prefix)) << prefix << " is still a link";
  }

  auto missing = resolveLinks(dir / "missing");
  ASSERT_FALSE(missing);
  // A path that does not exist must fail as notFound rather than come back unresolved.
  EXPECT_TRUE(missing.error().isNotFound()) << missing.error().message;
}

TEST(Process, TellsAnUnsetVariableFromAnEmptyOne) {
  test::ScopedEnvironment env;
  env.set("QB_TEST_EMPTY", "");
  // Passing nullopt removes the variable, which is different from setting it to an empty value.
  env.set("QB_TEST_UNSET", std::nullopt);
  env.set("QB_TEST_VALUE", "a=b c");
  // getEnv gives an empty string for a variable that is set to nothing, and nullopt only for one
  // that is not set at all.
  EXPECT_EQ(getEnv("QB_TEST_EMPTY"), "");
  EXPECT_EQ(getEnv("QB_TEST_UNSET"), std::nullopt);
  // The "=" and the space inside the value must come back unchanged.
  EXPECT_EQ(getEnv("QB_TEST_VALUE"), "a=b c");
}

}  // namespace
}  // namespace qb::platform
