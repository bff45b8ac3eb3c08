#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry.h"
#include "settings/store.h"
#include "support/scratch_hive.h"

namespace qb::settings {
namespace {

using platform::RegAccess;
using platform::RegKey;
using platform::RegType;
using platform::RegValue;

constexpr int childCount = 4;
constexpr int threadsPerChild = 2;
constexpr int roundsPerThread = 15;

std::string valueName(int child, int thread, int round) {
  return "C" + std::to_string(child) + "T" + std::to_string(thread) + "R" + std::to_string(round);
}

std::string subkeyPath(const Store& store, int child, int thread) {
  return store.State + "\\Child" + std::to_string(child) + "\\Thread" + std::to_string(thread);
}

// One thread's share of a child's work; the first failure is kept in `failure`.
void hammer(const Store& store, int child, int thread, std::string& failure) {
  auto check = [&](const Status& st) {
    if (!st && failure.empty()) failure = st.error().message;
    return static_cast<bool>(st);
  };
  for (int round = 0; round < roundsPerThread && failure.empty(); ++round) {
    const std::string name = valueName(child, thread, round);
    auto state = RegKey::create(store.State);
    if (!check(state ? state->write(name, RegValue{RegType::sz, name, 0})
                     : Status(std::unexpected(state.error())))) {
      return;
    }
    auto config = store.ServerConfig();
    if (!check(config ? Status() : Status(std::unexpected(config.error())))) return;
    if (config->port < 1024 || config->port > 65535 || config->secret.size() < 32) {
      failure = "unusable server settings";
      return;
    }
    if (!check(store.SaveLeft(Left{"/left/" + name, round % 2 == 0}))) return;
    auto left = store.LoadLeft();
    if (!check(left ? Status() : Status(std::unexpected(left.error())))) return;
    if (!check(store.SetPort(20000 + child))) return;
    auto subkey = RegKey::create(subkeyPath(store, child, thread) + "\\" + name);
    if (!check(subkey ? Status() : Status(std::unexpected(subkey.error())))) return;
    if (round % 5 == 0 && !check(store.SaveLeft(std::nullopt))) return;
  }
}

// The body of a child process: waits until `startFd` closes, then writes from several threads.
// Reports through the exit status.
[[noreturn]] void runChild(const Store& store, int child, int startFd) {
  char byte = 0;
  while (::read(startFd, &byte, 1) < 0 && errno == EINTR) {
  }
  std::vector<std::string> failures(threadsPerChild);
  std::vector<std::thread> threads;
  for (int t = 0; t < threadsPerChild; ++t) {
    threads.emplace_back([&, t] { hammer(store, child, t, failures[t]); });
  }
  for (std::thread& thread : threads) thread.join();
  int status = 0;
  for (const std::string& failure : failures) {
    if (failure.empty()) continue;
    std::fprintf(stderr, "child %d: %s\n", child, failure.c_str());
    status = 1;
  }
  ::_exit(status);
}

TEST(StoreConcurrencyTest, ProcessesWritingAtOnceLoseNothing) {
  test::ScratchHive hive;  // brand new, so the children also race to create the database
  const Store store;
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> children;
  for (int c = 0; c < childCount; ++c) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(start[1]);
      runChild(store, c, start[0]);
    }
    children.push_back(pid);
  }
  ::close(start[0]);
  ::close(start[1]);  // releases all children at once

  for (int c = 0; c < childCount; ++c) {
    int status = 0;
    ASSERT_EQ(::waitpid(children[c], &status, 0), children[c]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << c;
  }

  auto state = RegKey::open(store.State, RegAccess::read);
  ASSERT_TRUE(state) << state.error().message;
  for (int c = 0; c < childCount; ++c) {
    for (int t = 0; t < threadsPerChild; ++t) {
      for (int r = 0; r < roundsPerThread; ++r) {
        const std::string name = valueName(c, t, r);
        auto value = state->read(name);
        ASSERT_TRUE(value) << name << ": " << value.error().message;
        EXPECT_EQ(value->text, name);
      }
      auto subkeys = RegKey::open(subkeyPath(store, c, t), RegAccess::read);
      ASSERT_TRUE(subkeys);
      EXPECT_EQ(subkeys->subkeyNames()->size(), static_cast<std::size_t>(roundsPerThread));
    }
  }
  auto config = store.ServerConfig();
  ASSERT_TRUE(config);
  EXPECT_GE(config->port, 20000);
  EXPECT_LT(config->port, 20000 + childCount);
  EXPECT_EQ(config->secret.size(), 64u);
}

}  // namespace
}  // namespace qb::settings
