/*
 * Keeps a table from name to function that helpers fill during static initialisation. It builds
 * the command line that restarts this executable as a helper, dispatches from main to the named
 * helper, and passes text between processes through files. The table lives in a function-local
 * static, so it exists before any registration from another translation unit.
 */
#include "support/helper_process.h"

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>
#include <thread>

#include "platform/process.h"

namespace qb::test {
namespace {

constexpr std::string_view helperFlag = "--qb-helper=";

std::map<std::string, HelperMain, std::less<>>& helpers() {
  // std::less<> lets find take a string_view without building a string.
  static std::map<std::string, HelperMain, std::less<>> registered;
  return registered;
}

}  // namespace

bool registerHelper(std::string_view name, HelperMain main) {
  // A second helper of the same name is not stored, and the call gives false.
  return helpers().emplace(std::string(name), main).second;
}

std::vector<std::string> helperCommandLine(std::string_view name,
                                           const std::vector<std::string>& args) {
  // The tests cannot go on without it; an empty program name makes the start fail visibly.
  std::vector<std::string> command{platform::executablePath().value_or(""),
                                   std::string(helperFlag) + std::string(name)};
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

std::optional<int> runHelper(int argc, char** argv) {
  if (argc < 2 || !std::string_view(argv[1]).starts_with(helperFlag)) return std::nullopt;
  // The platform's own reading of the command line, which is UTF-8 on every platform.
  const std::vector<std::string> command = platform::commandLine(argc, argv);
  // Gives 2, as for an unknown helper, when the platform's command line has no helper argument.
  if (command.size() < 2) return 2;
  const auto helper = helpers().find(std::string_view(command[1]).substr(helperFlag.size()));
  if (helper == helpers().end()) return 2;
  // For "exe --qb-helper=echo x y", the helper "echo" gets {"x", "y"}.
  return helper->second(std::vector<std::string>(command.begin() + 2, command.end()));
}

bool signalFile(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::path partial = path;
  partial += ".part";
  {
    std::ofstream out(partial, std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // The stream closes at the end of this block, so every byte is in the file before it takes its
    // final name. A stream that failed to open makes flush fail.
    if (!out.flush()) return false;
  }
  std::error_code error;
  std::filesystem::rename(partial, path, error);
  return !error;
}

std::optional<std::string> waitForFile(const std::filesystem::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace qb::test
