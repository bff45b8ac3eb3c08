#pragma once

// Starts a program for an end-to-end test with the test's own environment, its standard output
// and error going to files, and stops it at the end of the scope if it still runs.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace qb::test {

class ChildProcess {
 public:
  // args[0] is the program's path. Standard input is the null device.
  explicit ChildProcess(const std::vector<std::string>& args);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The exit status once the program has ended within `timeout`; nullopt while it still runs.
  // A program ended by a signal gives 128 + the signal's number; on Windows a program ended by
  // kill() gives 137 as on Linux.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  bool running();
  void kill();

  std::string output() const;       // what it wrote to standard output so far
  std::string errorOutput() const;  // what it wrote to standard error so far
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  void* handle_ = nullptr;  // the process handle on Windows
  std::optional<int> status_;
  std::string outPath_;
  std::string errPath_;
};

// Runs a program to its end (at most 30 seconds) and gives its exit status.
struct RunResult {
  int status = -1;
  std::string output;
  std::string errorOutput;
};
RunResult runProgram(const std::vector<std::string>& args);

}  // namespace qb::test
