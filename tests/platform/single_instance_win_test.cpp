// Where the Windows guard lives: a mutex in the logon session's local namespace, owned by the
// process that took it.

#include <windows.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>

#include "platform/single_instance.h"
#include "platform/wide_win.h"

namespace qb::platform {
namespace {

TEST(SingleInstanceWindows, IsAnOwnedMutexInTheLocalNamespace) {
  std::random_device random;
  const std::string name = "qb-test-local-" + std::to_string(random()) + std::to_string(random());
  auto acquired = acquireSingleInstance(name);
  ASSERT_TRUE(acquired) << acquired.error().message;
  ASSERT_TRUE(*acquired);

  HANDLE mutex = ::OpenMutexW(SYNCHRONIZE, FALSE, toWide("Local\\" + name).c_str());
  ASSERT_NE(mutex, nullptr) << "no mutex Local\\" << name << ": error " << ::GetLastError();
  // Owned by the thread that took the guard from the start: another thread cannot take it.
  DWORD otherThreadWait = WAIT_FAILED;
  std::thread([&] { otherThreadWait = ::WaitForSingleObject(mutex, 0); }).join();
  EXPECT_EQ(otherThreadWait, static_cast<DWORD>(WAIT_TIMEOUT));
  ::CloseHandle(mutex);
}

}  // namespace
}  // namespace qb::platform
