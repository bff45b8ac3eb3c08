#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/stand_in.h"

namespace qb::test {

void writeRecordingStandIn(const std::string& dir, const std::string& name) {
  const std::string path = dir + "/" + name;
  std::ofstream(path) << "#!/bin/sh\n"
                         "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$0.log.part\"; done\n"
                         "touch \"$0.log.part\"\n"
                         "mv \"$0.log.part\" \"$0.log\"\n"
                         "exit \"${QB_STANDIN_STATUS:-0}\"\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

void writeCallLoggingStandIn(const std::string& dir, const std::string& name) {
  const std::string path = dir + "/" + name;
  std::ofstream(path) << "#!/bin/sh\n"
                         "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$0.calls\"; done\n"
                         "printf '%s\\n' --end-- >> \"$0.calls\"\n"
                         "exit \"${QB_STANDIN_STATUS:-0}\"\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

std::vector<std::vector<std::string>> takeRecordedCalls(const std::string& dir,
                                                        const std::string& name) {
  const std::string log = dir + "/" + name + ".calls";
  std::vector<std::vector<std::string>> calls;
  std::vector<std::string> call;
  {
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      if (line == "--end--") {
        calls.push_back(std::move(call));
        call.clear();
      } else {
        call.push_back(line);
      }
    }
  }
  std::filesystem::remove(log);
  return calls;
}

void prependToPath(const std::string& dir) {
  const char* path = getenv("PATH");
  const std::string value = dir + ":" + (path ? path : "/usr/bin:/bin");
  setenv("PATH", value.c_str(), 1);
}

std::vector<std::string> recordedArguments(const std::string& dir, const std::string& name) {
  const std::string log = dir + "/" + name + ".log";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(log) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<std::string> lines;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace qb::test
