/*
 * Gives a test its own trash under a temporary folder and reads back what moving items there left
 * behind. The constructor creates the data and items folders and sets the environment that
 * trashEnvironment returns for them; redirected_ stays false when it returns none. trashInChild
 * runs the trash_items helper in a child process, which inherits that environment, and turns its
 * report lines back into one Status per path. trashed and recordedPath look up the moved file and
 * the Path recorded in its .trashinfo.
 */
#include "support/scratch_trash.h"

#include <cstdio>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/hex.h"
#include "platform/trash.h"
#include "support/child_process.h"
#include "support/helper_process.h"

namespace qb::test {
namespace {

// Moves each argument to the trash, all at once, and writes one line per argument, in order:
// "ok", or "fail <kind number> <message>".
QB_TEST_HELPER(trash_items) {
  // One slot per argument, each written only by its own thread.
  std::vector<Status> results(args.size());
  {
    // They start together once all are there. Not a std::latch: libstdc++ 12 for Windows can
    // lose its wake-up (GCC bug 106183).
    std::mutex mu;
    std::condition_variable allThere;
    std::size_t there = 0;
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < args.size(); ++i) {
      threads.emplace_back([&, i] {
        {
          std::unique_lock lock(mu);
          // The last thread to arrive wakes the others, and each waits until all are counted, so
          // the moves start together.
          if (++there == args.size()) allThere.notify_all();
          allThere.wait(lock, [&] { return there == args.size(); });
        }
        results[i] = platform::moveToTrash(args[i]);
      });
    }
  }
  // The jthreads joined when the block above ended, so every result is written.
  std::string report;
  for (const Status& result : results) {
    if (result) {
      report += "ok\n";
    } else {
      report += "fail " + std::to_string(static_cast<int>(result.error().kind)) + " " +
                result.error().message + "\n";
    }
  }
  std::fwrite(report.data(), 1, report.size(), stdout);
  // A failed flush exits 1, which trashInChild treats as no answer.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// Undoes the %XX escapes of a .trashinfo Path value.
std::string unescape(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a full %XX with two hex digits is decoded, so "a%20b" gives "a b" while "%zz" stays
    // literal.
    if (text[i] == '%' && i + 2 < text.size() && base::hexValue(text[i + 1]) >= 0 &&
        base::hexValue(text[i + 2]) >= 0) {
      bytes += static_cast<char>(base::hexValue(text[i + 1]) * 16 + base::hexValue(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return bytes;
}

}  // namespace

std::filesystem::path fsPath(const std::string& utf8) {
  // Building from u8string reads the text as UTF-8 on every platform rather than in the narrow
  // system encoding.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8Path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

ScratchTrash::ScratchTrash() {
  const std::filesystem::path dataHome = dir_.path() / "data";
  std::filesystem::create_directories(dataHome / "Trash");
  std::filesystem::create_directory(dir_.path() / "items");
  const auto environment = trashEnvironment(dir_.path(), dataHome);
  if (!environment) return;
  for (const auto& [name, value] : *environment) env_.set(name, value);
  redirected_ = true;
}

std::vector<Status> ScratchTrash::trashInChild(const std::vector<std::string>& paths) const {
  const RunResult run = runProgram(helperCommandLine("trash_items", paths));
  std::vector<Status> results;
  // A helper that ends badly after answering (a sanitizer's finding) fails every item.
  const std::size_t answered = run.status == 0 ? paths.size() : 0;
  std::istringstream lines(run.output);
  std::string line;
  while (results.size() < answered && std::getline(lines, line)) {
    // Standard output is in text mode on Windows.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "ok") {
      results.emplace_back();
    } else if (line.starts_with("fail ") && line.size() > 7) {
      // The kind is the single digit at index 5 and the message starts at index 7: "fail 3 gone"
      // gives kind 3 and message "gone".
      results.push_back(fail(line.substr(7), static_cast<ErrorKind>(line[5] - '0')));
    } else {
      // An unexpected line stops parsing, and the remaining paths get the failure below.
      break;
    }
  }
  // Paths without an answer get a failure that carries the exit status and the helper's error
  // output.
  while (results.size() < paths.size()) {
    results.push_back(fail("the helper gave no answer or failed (status " +
                           std::to_string(run.status) + "): " + run.errorOutput));
  }
  return results;
}

std::filesystem::path ScratchTrash::trashed(const std::string& name) const {
  return dir_.path() / "data" / "Trash" / "files" / fsPath(name);
}

std::optional<std::string> ScratchTrash::recordedPath(const std::string& name) const {
  std::ifstream info(dir_.path() / "data" / "Trash" / "info" / fsPath(name + ".trashinfo"),
                     std::ios::binary);
  std::string line;
  while (std::getline(info, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The first Path line wins; nullopt when the info file is missing or has none.
    if (line.starts_with("Path=")) return unescape(std::string_view(line).substr(5));
  }
  return std::nullopt;
}

}  // namespace qb::test
