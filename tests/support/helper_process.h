#pragma once

// Helper programs for tests that need a second process. The test executable started again with
// "--qb-helper=<name>" as its first argument runs the helper of that name instead of the tests.
// Helpers are portable code, so the tests that start them run unchanged on every platform.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb::test {

// A helper's body: the arguments after the helper's name in, the exit status out.
using HelperMain = int (*)(const std::vector<std::string>& args);

// Registers `main` under `name`; QB_TEST_HELPER calls it during static initialisation.
bool registerHelper(std::string_view name, HelperMain main);

// Defines the helper `name`; the body that follows sees `args` and returns the exit status.
#define QB_TEST_HELPER(name)                                            \
  static int qbTestHelper_##name(const std::vector<std::string>& args); \
  [[maybe_unused]] static const bool qbTestHelperRegistered_##name =    \
      ::qb::test::registerHelper(#name, qbTestHelper_##name);           \
  static int qbTestHelper_##name(const std::vector<std::string>& args)

// The command line that runs helper `name` with `args`: the path of this executable first.
std::vector<std::string> helperCommandLine(std::string_view name,
                                           const std::vector<std::string>& args);

// For main(): runs the helper that argv names and gives its exit status (2 for an unknown
// helper); nullopt when argv names none, and the tests are to run.
std::optional<int> runHelper(int argc, char** argv);

// A handshake through files, for processes that share nothing else. signalFile writes `text`
// under another name and renames it into place, so a reader sees all of it or nothing.
bool signalFile(const std::filesystem::path& path, std::string_view text);
// The file's text once it exists; nullopt when it has not appeared within 30 seconds.
std::optional<std::string> waitForFile(const std::filesystem::path& path);

}  // namespace qb::test
