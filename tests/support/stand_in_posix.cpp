#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <utility>
#include <thread>

#include "support/stand_in.h"

namespace qb::test {

void writeRecordingStandIn(const std::string& dir, const std::string& name) {
  const std::string path = dir + "/" + name;
  // Writing to .log.part and then renaming it makes the .log appear complete, and touch makes it
  // appear even for a call without arguments.
  std::ofstream(path) << "#!/bin/sh\n"
                         "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$0.log.part\"; done\n"
                         "touch \"$0.log.part\"\n"
                         "mv \"$0.log.part\" \"$0.log\"\n"
                         "exit \"${QB_STANDIN_STATUS:-0}\"\n";
  // owner_all replaces the permissions with read, write and execute for the owner; the execute bit
  // is what a lookup through PATH needs to run the script.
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
        // Lines after the last "--end--" form no call and are dropped together with the log below.
        calls.push_back(std::move(call));
        call.clear();
      } else {
        call.push_back(line);
      }
    }
  }
  // Removing the log makes the next take see only later calls; with no log the result is empty.
  std::filesystem::remove(log);
  return calls;
}

void prependToPath(const std::string& dir) {
  const char* path = getenv("PATH");
  // With PATH unset, the fallback keeps the usual system folders reachable after dir.
  const std::string value = dir + ":" + (path ? path : "/usr/bin:/bin");
  setenv("PATH", value.c_str(), 1);
}

std::vector<std::string> recordedArguments(const std::string& dir, const std::string& name) {
  const std::string log = dir + "/" + name + ".log";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // After the deadline the log is read anyway, which gives no lines when it never appeared.
  while (!std::filesystem::exists(log) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<std::string> lines;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string openedUrl(const std::string& argument) {
  if (!argument.starts_with('/')) return argument;
  std::ifstream in(argument, std::ios::binary);
  const std::string page{std::istreambuf_iterator<char>(in), {}};
  const std::string marker = "http-equiv=\"refresh\" content=\"0;url=";
  const std::size_t start = page.find(marker);
  if (start == std::string::npos) return "";
  const std::size_t from = start + marker.size();
  const std::size_t end = page.find('"', from);
  if (end == std::string::npos) return "";
  std::string url = page.substr(from, end - from);
  // "&amp;" comes last so that "&amp;lt;" becomes "&lt;" rather than "<".
  const std::pair<std::string_view, std::string_view> references[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
  for (const auto& [reference, character] : references) {
    for (std::size_t at; (at = url.find(reference)) != std::string::npos;) {
      url.replace(at, reference.size(), character);
    }
  }
  return url;
}

std::vector<std::string> commandLinesHolding(const std::string& text) {
  std::vector<std::string> found;
  std::error_code ignored;
  // The error code makes a missing /proc give an empty list; entries without a readable cmdline
  // give an empty line.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    // A process may end while it is read: what was read until then counts.
    std::string line;
    if (std::FILE* in = std::fopen((entry.path() / "cmdline").c_str(), "rb")) {
      char buffer[4096];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) line.append(buffer, n);
      std::fclose(in);
    }
    // Matching runs on the NUL-separated text, so a text that spans two arguments joined by a
    // space is not found.
    if (line.find(text) == std::string::npos) continue;
    for (char& c : line) {
      // Arguments in cmdline are separated and ended by NUL, so "sh\0-c\0x\0" becomes "sh -c x ".
      if (c == '\0') c = ' ';
    }
    found.push_back(line);
  }
  return found;
}

}  // namespace qb::test
