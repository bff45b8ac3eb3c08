// What platform/single_instance.h promises on every platform. Where the Linux backend keeps its
// lock is tested in single_instance_posix_test.cpp.

#include "platform/single_instance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>

#include "support/child_process.h"
#include "support/helper_process.h"
#include "support/temp_dir.h"

namespace qb::platform {
namespace {

// Takes the guard named by the first argument, signals the second file with "taken", "busy" or
// the error, and holds the guard until the third file appears.
QB_TEST_HELPER(hold_single_instance) {
  if (args.size() != 3) return 2;
  auto acquired = acquireSingleInstance(args[0]);
  std::string answer = "busy";
  if (!acquired) {
    answer = "error: " + acquired.error().message;
  } else if (*acquired) {
    answer = "taken";
  }
  if (!test::signalFile(args[1], answer)) return 1;
  return test::waitForFile(args[2]) ? 0 : 1;
}

// A name no other test uses: a taken guard stays taken until its process ends.
std::string uniqueName(const std::string& what) {
  std::random_device random;
  return "qb-test-" + what + "-" + std::to_string(random()) + std::to_string(random());
}

TEST(SingleInstance, AnotherProcessHoldingTheGuardKeepsThisOneOutUntilItEnds) {
  test::TempDir dir;
  const std::string name = uniqueName("held");
  const std::string ready = dir / "ready";
  const std::string release = dir / "release";
  test::ChildProcess holder(
      test::helperCommandLine("hold_single_instance", {name, ready, release}));
  ASSERT_EQ(test::waitForFile(ready), "taken") << holder.errorOutput();

  auto whileHeld = acquireSingleInstance(name);
  ASSERT_TRUE(whileHeld) << whileHeld.error().message;
  EXPECT_FALSE(*whileHeld);
  // Guards of other names are not affected.
  auto other = acquireSingleInstance(uniqueName("other"));
  ASSERT_TRUE(other) << other.error().message;
  EXPECT_TRUE(*other);

  ASSERT_TRUE(test::signalFile(release, "go"));
  ASSERT_EQ(holder.wait(std::chrono::seconds(30)), 0) << holder.errorOutput();

  auto afterwards = acquireSingleInstance(name);
  ASSERT_TRUE(afterwards) << afterwards.error().message;
  EXPECT_TRUE(*afterwards);
  // Held by this process now: a second take fails like one from another process.
  auto again = acquireSingleInstance(name);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_FALSE(*again);
}

}  // namespace
}  // namespace qb::platform
