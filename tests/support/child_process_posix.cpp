/*
 * Starts the program with posix_spawnp, with standard input from /dev/null and standard output and
 * error going to temporary files named per process. The child is reaped by polling waitpid. Once
 * waitpid reports the child, its exit status is kept in status_, so later calls to wait, running
 * and kill reuse it and never wait on that pid again. The destructor kills a child that still runs
 * before it deletes both files.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/child_process.h"

extern char** environ;

namespace qb::test {
namespace {

std::string newOutputPath(const char* what) {
  // Example: the first ChildProcess of process 4321 gets /tmp/qb-child-4321-1.out and
  // /tmp/qb-child-4321-2.err; the pid keeps concurrent test processes apart.
  static int counter = 0;
  return "/tmp/qb-child-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + "." + what;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& args)
    : outPath_(newOutputPath("out")), errPath_(newOutputPath("err")) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The file actions run in the child, so the files are opened there, truncated, and created with
  // mode 0600.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // posix_spawnp searches PATH when argv[0] has no slash; the child gets this process's
  // environment.
  const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
}

ChildProcess::~ChildProcess() {
  kill();
  std::remove(outPath_.c_str());
  std::remove(errPath_.c_str());
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    int raw = 0;
    const pid_t done = waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      // A child ended by SIGKILL (9) gives 128 + 9 = 137.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

bool ChildProcess::running() { return !wait(std::chrono::milliseconds(0)); }

void ChildProcess::kill() {
  if (running()) {
    ::kill(pid_, SIGKILL);
    wait(std::chrono::seconds(10));
  }
}

std::string ChildProcess::output() const { return readAll(outPath_); }
std::string ChildProcess::errorOutput() const { return readAll(errPath_); }

}  // namespace qb::test
