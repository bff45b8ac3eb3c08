/*
 * Runs settings Store calls from several processes at once, each with several threads, against one
 * fresh hive, then checks from the parent that no write was lost. In the first test, children
 * write values, create subkeys, save and clear the left side and change the port, and report any
 * failure through their exit status. In the second test, two children race 200 times to create the
 * port and secret on an empty hive, and each sends the pair it used back through a pipe.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry.h"
#include "settings/store.h"
#include "support/children_at_once.h"
#include "support/scratch_hive.h"

namespace qb::settings {
namespace {

using platform::RegAccess;
using platform::RegKey;
using platform::RegType;
using platform::RegValue;

// Totals: 4 × 2 × 15 = 120 State values and as many subkeys, each checked afterwards.
constexpr int childCount = 4;
constexpr int threadsPerChild = 2;
constexpr int roundsPerThread = 15;

// Unique per writer and round: child 2, thread 1, round 14 gives C2T1R14, so no two writes share a
// value name.
std::string valueName(int child, int thread, int round) {
  return "C" + std::to_string(child) + "T" + std::to_string(thread) + "R" + std::to_string(round);
}

std::string subkeyPath(const Store& store, int child, int thread) {
  return store.State + "\\Child" + std::to_string(child) + "\\Thread" + std::to_string(thread);
}

// One thread's share of a child's work; the first failure is kept in `failure`.
void hammer(const Store& store, int child, int thread, std::string& failure) {
  // Records only the first error, so later failures do not overwrite the cause, and returns
  // whether the status succeeded.
  auto check = [&](const Status& st) {
    if (!st && failure.empty()) failure = st.error().message;
    return static_cast<bool>(st);
  };
  for (int round = 0; round < roundsPerThread && failure.empty(); ++round) {
    const std::string name = valueName(child, thread, round);
    // State is created anew each round rather than held open, so its creation also races with
    // other processes.
    auto state = RegKey::create(store.State);
    if (!check(state ? state->write(name, RegValue{RegType::sz, name, 0})
                     : Status(std::unexpected(state.error())))) {
      return;
    }
    auto config = store.ServerConfig();
    if (!check(config ? Status() : Status(std::unexpected(config.error())))) return;
    // Out-of-range ports and secrets shorter than 32 characters count as failures even though the
    // call itself succeeded.
    if (config->port < 1024 || config->port > 65535 || config->secret.size() < 32) {
      failure = "unusable server settings";
      return;
    }
    if (!check(store.SaveLeft(Left{"/left/" + name, round % 2 == 0}))) return;
    auto left = store.LoadLeft();
    if (!check(left ? Status() : Status(std::unexpected(left.error())))) return;
    // Each child writes its own port, 20000 + child, so the final port must lie in 20000..20003
    // and shows which child wrote last.
    if (!check(store.SetPort(20000 + child))) return;
    auto subkey = RegKey::create(subkeyPath(store, child, thread) + "\\" + name);
    if (!check(subkey ? Status() : Status(std::unexpected(subkey.error())))) return;
    // Rounds 0, 5 and 10 clear the left side, so clearing races with other children's saves.
    if (round % 5 == 0 && !check(store.SaveLeft(std::nullopt))) return;
  }
}

// The body of a child process: writes from several threads. Reports through the exit status.
int runChild(const Store& store, int child) {
  // One failure slot per thread, so threads never write the same string.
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
  return status;
}

TEST(StoreConcurrencyTest, ProcessesWritingAtOnceLoseNothing) {
  test::ScratchHive hive;  // brand new, so the children also race to create the database
  const Store store;
  const auto statuses =
      test::runChildrenAtOnce(childCount, [&](int c) { return runChild(store, c); });
  for (int c = 0; c < childCount; ++c) EXPECT_EQ(statuses[c], 0) << "child " << c;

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
      // Each round created one distinct subkey under this thread's path, so exactly 15 must be
      // there.
      EXPECT_EQ(subkeys->subkeyNames()->size(), static_cast<std::size_t>(roundsPerThread));
    }
  }
  auto config = store.ServerConfig();
  ASSERT_TRUE(config);
  EXPECT_GE(config->port, 20000);
  EXPECT_LT(config->port, 20000 + childCount);
  EXPECT_EQ(config->secret.size(), 64u);
}

// Everything a child wrote to `fd` until it closed, at most 256 bytes.
std::string readAll(int fd) {
  std::string text;
  char buffer[256];
  // Stops once 256 bytes are held; each read asks only for the space left, so the total never
  // passes that cap.
  while (text.size() < sizeof buffer) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer - text.size());
    // A read cut short by a signal is retried; a result of zero means the pipe has ended, and a
    // negative result means an error.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// The body of a child that calls ServerConfig once and writes "port secret" (or
// "error: message") to `outFd`.
int reportServerConfig(const Store& store, int outFd) {
  auto config = store.ServerConfig();
  const std::string line = config ? std::to_string(config->port) + " " + config->secret
                                  : "error: " + config.error().message;
  const bool written =
      ::write(outFd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  return written ? 0 : 1;
}

TEST(StoreConcurrencyTest, ProcessesCreatingServerSettingsAtOnceUseTheStoredPair) {
  constexpr int rounds = 200;
  constexpr int racers = 2;
  const Store store;
  int mismatches = 0;
  std::string firstMismatch;
  for (int round = 0; round < rounds; ++round) {
    test::ScratchHive hive;  // brand new: both find Port and Secret missing
    // Each child's line is far shorter than a pipe holds, so it is read after the child ends.
    std::array<std::array<int, 2>, racers> outputs{};
    // The pipes are made before the children start, so each child has its own write end.
    for (auto& out : outputs) ASSERT_EQ(::pipe(out.data()), 0);
    const auto statuses = test::runChildrenAtOnce(
        racers, [&](int c) { return reportServerConfig(store, outputs[c][1]); });
    std::array<std::string, racers> used;
    for (int c = 0; c < racers; ++c) {
      ::close(outputs[c][1]);
      used[c] = readAll(outputs[c][0]);
      ::close(outputs[c][0]);
      ASSERT_EQ(statuses[c], 0) << "round " << round;
      // rfind with position 0 can only match at the start, so this checks whether the line begins
      // with the error prefix.
      ASSERT_EQ(used[c].rfind("error: ", 0), std::string::npos)
          << "round " << round << ": " << used[c];
    }
    auto state = RegKey::open(store.State, RegAccess::read);
    ASSERT_TRUE(state) << state.error().message;
    auto port = state->read("Port");
    auto secret = state->read("Secret");
    ASSERT_TRUE(port && secret) << "round " << round;
    // Formatted like the children's lines, so a plain string comparison decides whether they
    // match.
    const std::string stored = std::to_string(port->number) + " " + secret->text;
    if (used[0] != stored || used[1] != stored) {
      // Only the first mismatch is described; later ones are just counted.
      if (mismatches++ == 0) {
        std::ostringstream what;
        what << "round " << round << ": stored " << stored << ", used " << used[0] << " and "
             << used[1];
        firstMismatch = what.str();
      }
    }
  }
  EXPECT_EQ(mismatches, 0) << "of " << rounds << " rounds; the first: " << firstMismatch;
}

}  // namespace
}  // namespace qb::settings
